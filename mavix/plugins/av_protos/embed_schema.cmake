# Writes the serialised file descriptors of the room protocol's schema (IN, made by protoc) as
# a byte array the engine embeds (OUT).
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from the room protocol's .proto files; do not edit.\n"
  "extern const unsigned char kMxAvSchema[];\n"
  "extern const unsigned int kMxAvSchemaSize;\n"
  "const unsigned char kMxAvSchema[] = {\n${_bytes}\n};\n"
  "const unsigned int kMxAvSchemaSize = ${_size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
