# Script mode: writes OUT, a C++ source with the version text, when it changed.
# Inputs: OUT, VERSION, SOURCE_DIR. A tree that is not a git checkout (or no
# git) gives the bare version.
set(text "${VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(text "${VERSION} (git ${commit})")
  endif()
endif()
set(content "// Generated at build time; do not edit.
#include \"core/base/version.h\"

namespace vorn {
std::string versionText() { return \"${text}\"; }
}  // namespace vorn
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUT} "${content}")
