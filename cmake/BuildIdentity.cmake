# Values of the algorithm signature record, fixed when the build is configured.
#   Builddate: configuration time as "Month DD YYYY HH:MM:SS" (honours SOURCE_DATE_EPOCH).
#   Compiler:  compiler id and version.
#   Signature: upper-case SHA-1 of the build identity, i.e. the text
#              "<module identity>;<project version>;<compiler line>;<build date>".
set(NANDALG_LM_IDENTITY "6E41908B")
string(TIMESTAMP NANDALG_BUILD_DATE "%B %d %Y %H:%M:%S")
set(NANDALG_COMPILER_LINE "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(NANDALG_BUILD_IDENTITY
  "${NANDALG_LM_IDENTITY};${PROJECT_VERSION};${NANDALG_COMPILER_LINE};${NANDALG_BUILD_DATE}")
string(SHA1 NANDALG_SIGNATURE "${NANDALG_BUILD_IDENTITY}")
string(TOUPPER "${NANDALG_SIGNATURE}" NANDALG_SIGNATURE)

set(NANDALG_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildIdentity.h.in ${NANDALG_GENERATED_DIR}/BuildIdentity.h @ONLY)
