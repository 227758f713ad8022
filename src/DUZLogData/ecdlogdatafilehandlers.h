// DUZ log files on disk: the writer of a recording (CECD_OutputFile), the reader of one file with
// its background index (CECD_InputFile) and the ordered list of files that playback runs over
// (CECD_InputFileList), together with the progress records they report.
//
// A DUZ file is the 26-byte file header, then records (record header, body, end marker DE DE),
// then one more end marker. One target image is stored as the records [2 when it has targets],
// 3, 4, 5; sensor records (type 1) may stand between images.
#ifndef OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H
#define OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H

#include "DUZLogData/ecdloginputfile.h"
#include "DUZLogData/ecdloginputfilelist.h"
#include "DUZLogData/ecdlogoutputfile.h"

#endif  // OVX4_DUZLOGDATA_ECDLOGDATAFILEHANDLERS_H
