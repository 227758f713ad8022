#include "DUZLogData/ecdlogfile.h"

#include "DUZLogDataTypes/ecdlogmisc.h"

CECD_File::CECD_File(const char* path)
    : endMarker(kDuzEndMarker), filePath(new std::string(path != nullptr ? path : "")) {}

CECD_File::~CECD_File() = default;
