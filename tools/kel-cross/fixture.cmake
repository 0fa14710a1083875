# Runs kel-cross on one source for the tests (cmake -P, with KEL_CROSS, SRC,
# OUT and NAME set): OUT when the source compiles, else the error kel-cross
# printed in OUT with .err for .kel (scripts about compile errors are
# fixtures too). Never fails the build: a crash of kel-cross is recorded in
# the .err file too, and the unit test that reads the fixtures reports it.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REGEX REPLACE "\\.kel$" ".err" err_file ${OUT})
execute_process(COMMAND ${KEL_CROSS} ${SRC} -o ${OUT} -s ${NAME}
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0)
  file(REMOVE ${err_file})
elseif(status EQUAL 1)
  file(REMOVE ${OUT})
  file(WRITE ${err_file} "${err}")
else()
  file(REMOVE ${OUT})
  file(WRITE ${err_file} "kel-cross failed (${status}):\n${err}")
endif()
