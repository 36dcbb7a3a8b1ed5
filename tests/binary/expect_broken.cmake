# Runs check_module.cmake on a module that breaks its promises and passes only
# when the check fails naming every broken one: each entry of EXPECT must
# appear in its message.
#   cmake -DEXPECT=<regex;...> <the check's own -D arguments> -P expect_broken.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DMODULE=${MODULE} -DMAP=${MAP} -DOBJDUMP=${OBJDUMP}
                        -DNM=${NM} -DROW_LOOP_OBJECT=${ROW_LOOP_OBJECT} -P ${CMAKE_CURRENT_LIST_DIR}/check_module.cmake
                RESULT_VARIABLE failed ERROR_VARIABLE report OUTPUT_VARIABLE report)
if(NOT failed)
  message(FATAL_ERROR "the check passed ${MODULE}, which breaks its promises")
endif()
foreach(expected IN LISTS EXPECT)
  if(NOT report MATCHES "${expected}")
    message(FATAL_ERROR "the check missed '${expected}' in ${MODULE}:\n${report}")
  endif()
endforeach()
message(STATUS "the check named every broken promise:\n${report}")
