// What the status page runs on the rover. The texts are the rover's contract: the device
// (and its simulator) recognise them byte for byte, so they are kept verbatim here.

/** Prints the Greengrass thing name, without its quotes, and a line break. */
export const THING_NAME_COMMAND =
  `sudo awk -F': "' '/thingName:/{print $2}' /greengrass/v2/config/effectiveConfig.yaml | tr -d '"'\n`;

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
