# Writes a C++ source holding a file's bytes as a char array, so that a program serves the file
# without reading it at run time.
# Run as: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<array name> -DHEADER=<include> -P EmbedText.cmake
cmake_minimum_required(VERSION 3.16)
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the one long line every 16 bytes for compilers' and editors' sake.
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
    "// Generated from ${INPUT} at build time; edit that file instead.\n"
    "#include \"${HEADER}\"\n\nnamespace ovx4tool {\n\n"
    "extern const char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
    "extern const std::size_t ${NAME}Size = ${size};\n\n}  // namespace ovx4tool\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
