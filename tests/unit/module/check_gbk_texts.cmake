# Fails unless every source under SOURCE_DIR converts from UTF-8 to GBK, and to
# GB18030 with the very same bytes.
find_program(ICONV iconv REQUIRED)
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.cc ${SOURCE_DIR}/*.h)
foreach(src IN LISTS sources)
  execute_process(COMMAND ${ICONV} -f UTF-8 -t GBK ${src}
    OUTPUT_VARIABLE gbk RESULT_VARIABLE rc1 ERROR_QUIET)
  execute_process(COMMAND ${ICONV} -f UTF-8 -t GB18030 ${src}
    OUTPUT_VARIABLE gb18030 RESULT_VARIABLE rc2 ERROR_QUIET)
  if(NOT rc1 EQUAL 0)
    message(FATAL_ERROR "${src} holds text that GBK cannot encode")
  endif()
  if(NOT rc2 EQUAL 0 OR NOT gbk STREQUAL gb18030)
    message(FATAL_ERROR "${src} encodes differently in GBK and GB18030")
  endif()
endforeach()
message(STATUS "${SOURCE_DIR}: all sources are GBK")
