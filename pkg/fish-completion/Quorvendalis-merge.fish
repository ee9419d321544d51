# SPDX-License-Identifier: Zlib
# fish completion for Quorvendalis-merge: --json and its file, then the run
# directory; or --hits-json and the console output to read; or --help or
# --version alone.

function __Quorvendalis_merge_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    if test "$words[-1]" = --json; or begin
            test (count $words) -eq 2; and test "$words[2]" = --hits-json
        end
        complete -C "__fish_command_without_completions $cur"
        return
    end
    set -l at 1
    test (count $words) -gt 1; and test "$words[2]" = --json; and set at 3
    test (count $words) -eq $at; or return
    if test $at -eq 1; and string match -q -- '-*' $cur
        printf '%s\n' --json --hits-json --help --version
    else
        __fish_complete_directories $cur
    end
end

complete -c Quorvendalis-merge -f -a '(__Quorvendalis_merge_complete)'
