# Tests of the flow that run with no other test beside them (see CMakeLists.txt).
set_tests_properties(ReserveLineTest.AReserveKeepsItsShareOfTheLineFreeAndFollowsTheLine
                     PROPERTIES RUN_SERIAL TRUE)
