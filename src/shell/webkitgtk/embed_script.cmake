# Writes INPUT (a script) into OUTPUT as a C++ raw string constant.
file(READ ${INPUT} content)
file(WRITE ${OUTPUT} "#pragma once\n// Generated from ipc.js; do not edit.\nnamespace kalvex::shell {\ninline constexpr const char* kIpcScript = R\"KALVEXJS(${content})KALVEXJS\";\n}\n")
