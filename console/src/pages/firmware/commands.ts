// What the firmware monitor runs on the rover. The fixed texts are the rover's contract and
// kept verbatim; the target version (typed by the user or read from the rover) only ever
// enters a command as one quoted shell word.
//
// `root` exists for the tests alone: it moves every absolute path into a folder tree the test
// builds. The page never passes it, so its commands are the texts below exactly.
import { shellWord } from '../../rover/shellWord';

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
