// Cluster counts of an unmounted FAT or NTFS volume, read from its boot sector and, for the
// free count, its FAT or FSInfo sector.
#pragma once

#include "platform/DriveFacts.h"
#include "platform/QueryResult.h"

class CDriveBytes;

namespace BootSectorProbe {

// The cluster counts of the volume `device`, in the device's own sectors: the
// bytes-per-sector field of the boot sector describes the volume's layout and is never taken
// for the device's sector size. A cluster that is no whole number of device sectors is
// counted as clusters of one sector. A total that cannot fit the volume (its clusters would
// end past the device) is unknown (0), with the free count unknown too. An error with
// errorNumber 0 when the volume has neither a FAT nor an NTFS boot sector.
CQueryResult<CFreeSpace> ClusterCounts(CDriveBytes& device);

}  // namespace BootSectorProbe
