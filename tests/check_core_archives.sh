#!/bin/sh
# The core libraries end nothing and keep nothing: no archive among the
# arguments refers to a way of ending the process, to standard error or to
# signals, and none holds writable data of its own but the vector level the
# machine is found to have (simd_machine_level's value and its guard). The
# compiler's own references for exceptions (DW.ref.*) are not the code's.
status=0
for archive in "$@"; do
    name=$(basename "$archive")
    ends=$(nm -u "$archive" | awk '{print $NF}' |
        grep -E '^(exit|_exit|_Exit|quick_exit|abort|atexit|at_quick_exit|stderr|stdout|signal|sigaction|raise|kill|pthread_kill|perror)$' |
        sort -u)
    if [ -n "$ends" ]; then
        echo "$name refers to: $ends"
        status=1
    fi
    data=$(objdump -t "$archive" | awk '$3 == "O" || $2 == "O" {print $(NF-2), $NF}' |
        grep -E '^\.(data|bss|tdata|tbss)' | grep -vE '^\.data\.rel\.ro' |
        grep -vE ' (DW\.ref\..*|_ZZ18simd_machine_levelvE5level|_ZGVZ18simd_machine_levelvE5level)$')
    if [ -n "$data" ]; then
        echo "$name holds writable data:"
        echo "$data"
        status=1
    fi
done
[ $status -eq 0 ] && echo "core archives: nothing that ends the process, no writable data but the vector level"
exit $status
