// A stand-in tool that fails with the list of descriptors it inherited, as
// "open: 0 1 2" on its error stream. Started as nmcli, it shows what a scan passes on.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr)
    return 2;
  std::vector<int> open;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(folder))
      open.push_back(fd);
  }
  closedir(folder);
  std::sort(open.begin(), open.end());
  std::string text = "open:";
  for (int fd : open)
    text += " " + std::to_string(fd);
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}
