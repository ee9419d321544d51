# SPDX-License-Identifier: Zlib
# fish completion for Quorvendalis-parallel: its options with their values
# (host names after -S, files after --sshloginfile, --exe, --json and
# --report-json and --html, directories after --plan and --shard), then the file list;
# or --shard, --help or --version alone. Only what the command takes is
# offered: --and after an -e, at most four -e and three --and a set, one
# search option or one --algorithms (the algorithms' names after it, and
# --rounds only with it), nothing after the list.

function __Quorvendalis_parallel_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l n (count $words)
    set -l i 2
    set -l sets 0
    set -l nested 0
    set -l sa 0
    set -l alg 0
    while test $i -le $n
        switch $words[$i]
            case -e --mask
                set sets (math $sets + 1)
                set nested 0
                set i (math $i + 2)
            case --and
                set nested (math $nested + 1)
                set i (math $i + 2)
            case --algorithms
                set alg 1
                set i (math $i + 2)
            case --rounds
                set i (math $i + 2)
            case -j --jobs --shards -S --sshlogin --sshloginfile --exe --json --report-json --html --plan
                set i (math $i + 2)
            case --keep-going
                set i (math $i + 1)
            case -SA1 -SA2 -SA3 -SA4
                set sa 1
                set i (math $i + 1)
            case --shard
                test $i -eq 2; or return
                set i (math $i + 2)
                test $i -gt (math $n + 1); or return
            case --
                test $i -eq $n; or return
                complete -C "__fish_command_without_completions $cur"
                return
            case '*'
                return
        end
    end
    if test $i -gt (math $n + 1)
        switch $words[-1]
            case -S --sshlogin
                __fish_print_hostnames
            case --algorithms
                printf '%s\n' all Horspool Brute_Force Quick_Boyer_Moore SMITH_Boyer_Moore Karp_Rabin
            case --sshloginfile --exe --json --report-json --html
                complete -C "__fish_command_without_completions $cur"
            case --plan --shard
                __fish_complete_directories $cur
        end
        return
    end
    if string match -q -- '-*' $cur
        printf '%s\t%s\n' --keep-going 'name a file that does not open or decode and go on' \
            --json 'write every hit as a JSON line to a file' \
            --report-json 'write the final report as JSON to a file' \
            --html 'write a report page of the run to a file' \
            -j 'run at most N shards at a time' --jobs 'run at most N shards at a time' \
            --shards 'cut the list into N shards' -S 'run shards on a host over ssh' \
            --sshlogin 'run shards on a host over ssh' --sshloginfile 'read the hosts from a file' \
            --exe 'the Quorvendalis program the run stands for' \
            --plan 'set up the shards in a run directory' -- 'end the options'
        test $sets -lt 4; and printf '%s\t%s\n' -e 'start a pattern set with a mask' \
            --mask 'start a pattern set with a mask'
        test $sets -gt 0 -a $nested -lt 3; and printf '%s\t%s\n' --and 'add a nested pattern to the set before'
        if test $sa -eq 0 -a $alg -eq 0
            printf '%s\tthe exact search that Quorvendalis -SAn runs\n' -SA1 -SA2 -SA3 -SA4
            printf '%s\t%s\n' --algorithms 'compare the listed exact searches on the same texts'
        end
        test $alg -eq 1; and printf '%s\t%s\n' --rounds 'scan N rounds with each algorithm'
        test $n -eq 1; and printf '%s\t%s\n' --shard 'run one shard of a planned run' \
            --help 'print the usage' --version 'print the version'
    else
        complete -C "__fish_command_without_completions $cur"
    end
end

complete -c Quorvendalis-parallel -f -a '(__Quorvendalis_parallel_complete)'
