# SPDX-License-Identifier: Zlib
# fish completion for Quorvendalis-merge: --json, --report-json and --html with their
# files, then the run directory; or --help or --version alone.

function __Quorvendalis_merge_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l n (count $words)
    set -l i 2
    while test $i -le $n
        switch $words[$i]
            case --json --report-json --html
                set i (math $i + 2)
            case --
                test $i -eq $n; or return
                __fish_complete_directories $cur
                return
            case '*'
                return
        end
    end
    if test $i -gt (math $n + 1)
        complete -C "__fish_command_without_completions $cur"
    else if string match -q -- '-*' $cur
        printf '%s\t%s\n' --json 'write every hit as a JSON line to a file' \
            --report-json 'write the final report as JSON to a file' \
            --html 'write a report page of the run to a file' -- 'end the options'
        test $n -eq 1; and printf '%s\t%s\n' --help 'print the usage' --version 'print the version'
    else
        __fish_complete_directories $cur
    end
end

complete -c Quorvendalis-merge -f -a '(__Quorvendalis_merge_complete)'
