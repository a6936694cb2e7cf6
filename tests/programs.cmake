# Reads tests/programs.txt, the table of the Windows-side test programs
# (what each needs, how it runs and where; the table's head says what each
# column means), and refuses a row it cannot take, naming the row and what
# is wrong with it, so that a misspelt word fails the configure step
# instead of becoming a lock of that name.
#
#   read_test_programs(TABLE)
#       sets TABLE_PROGRAMS, the programs in the table's order, and for
#       each PROGRAM_<program>_NEEDS (a list, empty for "-"), _RUNS,
#       _X86VM and _RIG, in the caller's scope.

# What a test can hold while it runs (a lock in its rig), and what it can
# be given: a hosts file of its own (private-hosts), and besides it a
# network and a name service of its own (name-service).
set(TEST_PROGRAM_LOCKS desktop client debug_output settings_directory)
set(TEST_PROGRAM_NEEDS ${TEST_PROGRAM_LOCKS} private-hosts name-service)

function(read_test_programs table)
    file(STRINGS ${table} rows REGEX "^[a-z]")
    string(REPLACE ";" ", " known "${TEST_PROGRAM_NEEDS}")
    set(programs)
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
        list(LENGTH fields count)
        if(NOT count EQUAL 6)
            message(FATAL_ERROR "${table}: a row of 6 columns, not: ${row}")
        endif()
        list(GET fields 0 program)
        list(GET fields 1 needs)
        if(program IN_LIST programs)
            message(FATAL_ERROR "${table}: ${program} has two rows")
        endif()
        if(needs STREQUAL "-")
            set(needs)
        else()
            string(REPLACE "," ";" needs "${needs}")
            foreach(need IN LISTS needs)
                if(NOT need IN_LIST TEST_PROGRAM_NEEDS)
                    message(FATAL_ERROR "${table}: the row of ${program} needs \"${need}\", which is "
                                        "no need; the needs are ${known}, or \"-\" alone for none. The row: ${row}")
                endif()
            endforeach()
        endif()
        list(APPEND programs ${program})
        set(PROGRAM_${program}_NEEDS "${needs}" PARENT_SCOPE)
        list(GET fields 2 value)
        set(PROGRAM_${program}_RUNS ${value} PARENT_SCOPE)
        list(GET fields 4 value)
        set(PROGRAM_${program}_X86VM ${value} PARENT_SCOPE)
        list(GET fields 5 value)
        set(PROGRAM_${program}_RIG ${value} PARENT_SCOPE)
    endforeach()
    set(TABLE_PROGRAMS ${programs} PARENT_SCOPE)
    # A change to the table configures the build again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
endfunction()
