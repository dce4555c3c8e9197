# The Python 3 interpreter of the build's image and configuration tools, as the variables and the
# target FindPython3 gives (Python3_EXECUTABLE, Python3_Interpreter_FOUND, Python3::Interpreter),
# found once for every directory. FindPython3 starts the interpreter several times to learn what
# only a development build needs (a second or more of every fresh configure); the tools here run
# on any Python 3.
include_guard(GLOBAL)

find_program(Python3_EXECUTABLE NAMES python3 REQUIRED DOC "Python 3 interpreter of the build's tools")
set(Python3_FOUND TRUE CACHE INTERNAL "")
set(Python3_Interpreter_FOUND TRUE CACHE INTERNAL "")
if(NOT TARGET Python3::Interpreter)
  add_executable(Python3::Interpreter IMPORTED GLOBAL)
  set_target_properties(Python3::Interpreter PROPERTIES IMPORTED_LOCATION ${Python3_EXECUTABLE})
endif()
