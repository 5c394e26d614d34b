// What the console runs in the rover's shell, apart from the Wi-Fi join (wifiJoin.ts) and the
// router requests it relays (protocol/transport.ts). The fixed texts are the rover's contract:
// the device (and its simulator) recognise them byte for byte, so they are kept verbatim here.
// Values typed by the user or read from the rover only ever enter a command as one quoted
// shell word.
import { shellWord } from './shellWord';

// Status page.

/** Prints the Greengrass thing name, without its quotes, and a line break. */
export const THING_NAME_COMMAND = `sudo awk -F': "' '/thingName:/{print $2}' /greengrass/v2/config/effectiveConfig.yaml | tr -d '"'\n`;

/** Prints the serial number file as it is. */
export const SERIAL_NUMBER_COMMAND = 'cat /home/firefly/.ros/sn.txt';

/** Prints three lines: disk used/total, the 1-minute load average, memory used/total. */
export const RESOURCES_COMMAND =
  `df -h --total | grep 'total' | awk '{print "Total disk usage: "$3"/"$2}' && ` +
  `cat /proc/loadavg | awk '{print "CPU load (1 min average): "$1}' && ` +
  `free -h | grep 'Mem:' | awk '{print "Memory usage: "$3"/"$2}'`;

/** Removes recordings, the robot software's logs and the ROS folder; the first two in the background. */
export const DEEP_CLEAN_COMMAND =
  '\nsudo find /userdata -type f -name "*.avi" -print0  | xargs -0 sudo  rm -rf &  ' +
  'sudo rm -rf /root/firefly/tidemax/log & sudo rm -rf /root/firefly/.ros\n';

// Wi-Fi connection page.

/** Prints the rover's routing table; a line starting with "default" is a default route. */
export const ROUTE_COMMAND = 'ip route';

// Firmware update monitor.
//
// `root` exists for the tests alone: it moves every absolute path into a folder tree the test
// builds. The page never passes it, so its commands are the texts below exactly.

const ARTIFACTS = '/greengrass/v2/packages/artifacts';
const UNARCHIVED = '/greengrass/v2/packages/artifacts-unarchived';

/** Lists the firmware versions Greengrass has fetched, one folder name a line. */
export const VERSION_LISTING_COMMAND = `ls ${ARTIFACTS}/kelti`;

/** Prints the versions after "kelti/" in the robot container's description; the first is running. */
export const FIRMWARE_VERSION_COMMAND =
  'docker inspect tidemax | grep -o "kelti/[0-9.]*[0-9]" | grep -o "[0-9.]*[0-9]"';

/**
 * Prints the disk usage of the downloaded artefacts as "<KiB> K". An unset target version
 * leaves its folder out altogether; an empty one names the artefact folder itself.
 */
export function sizeSumCommand(target: string | undefined, root = ''): string {
  const paths = [
    `"${root}${ARTIFACTS}/aws.greengrass.Nucleus/2.11.2"`,
    ...(target === undefined ? [] : [shellWord(`${root}${ARTIFACTS}/kelti/${target}`)]),
    `"${root}${ARTIFACTS}/aws.greengrass.SecureTunneling/1.0.18"`,
    `"${root}${ARTIFACTS}/kelti-baseline/1.0.0"`,
    `"${root}/root"`,
  ];
  return (
    `total=0; paths=(${paths.join(' ')}); ` +
    'for p in "${paths[@]}"; do if [ -e "$p" ]; then s=$(du -cks "$p" | tail -n 1 | cut -f1); ' +
    'total=$((total + s)); fi; done; echo "$total K"'
  );
}

/** `du -s` of the unpacked baseline: "<KiB>\t<path>". */
export function unpackedBaselineCommand(root = ''): string {
  return `du -s ${root}${UNARCHIVED}/kelti-baseline/`;
}

/** `du -s` of the unpacked target version: "<KiB>\t<path>". */
export function unpackedTargetCommand(target: string, root = ''): string {
  return `du -s ${shellWord(`${root}${UNARCHIVED}/kelti/${target}`)}`;
}
