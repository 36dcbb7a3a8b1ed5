# Writes the package's copyright file in Debian's machine-readable format from
# LICENSE, so that the two never differ.
#   cmake -DLICENSE=... -DOUTPUT=... -P debian-copyright.cmake
file(READ ${LICENSE} text)
if(NOT text MATCHES "^MIT License" OR NOT text MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "${LICENSE}: no MIT licence with a copyright line")
endif()
set(holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*\n(Permission )" "\\1" body "${text}")
string(STRIP "${body}" body)
# Continuation lines start with a space; an empty line is a lone ".".
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
file(WRITE ${OUTPUT} "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vrem

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${body}
")
