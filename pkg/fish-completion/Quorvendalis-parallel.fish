# SPDX-License-Identifier: Zlib
# fish completion for Quorvendalis-parallel: its options with their values
# (host names after -S, files after --sshloginfile, --exe and --json,
# directories after --plan and --shard), then a search option and the file
# list; or --help or --version alone.

function __Quorvendalis_parallel_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    switch $words[-1]
        case -j --jobs --shards
            return
        case -S --sshlogin
            __fish_print_hostnames
            return
        case --sshloginfile --exe --json
            complete -C "__fish_command_without_completions $cur"
            return
        case --plan --shard
            __fish_complete_directories $cur
            return
    end
    # Options come in pairs of a word and its value; what follows them is an
    # optional search option and the file list.
    set -l i 2
    while test $i -le (count $words)
        switch $words[$i]
            case -j --jobs --shards -S --sshlogin --sshloginfile --exe --json --plan
                set i (math $i + 2)
            case --shard --help --version
                return
            case '*'
                break
        end
    end
    set -l left (math (count $words) + 1 - $i)
    if test $left -eq 0; and string match -q -- '-*' $cur
        set -l options -j -S --sshloginfile --exe --json --plan --shards -SA1 -SA2 -SA3 -SA4
        test (count $words) -eq 1; and set -a options --shard --help --version
        printf '%s\n' $options
    else if test $left -eq 0; or begin
            test $left -eq 1; and string match -qr -- '^-SA[1-4]$' $words[$i]
        end
        complete -C "__fish_command_without_completions $cur"
    end
end

complete -c Quorvendalis-parallel -f -a '(__Quorvendalis_parallel_complete)'
