# SPDX-License-Identifier: Zlib
# fish completion for Quorvendalis. The words before the cursor are read as
# the program reads its command line: option words up to the first other
# word. A search option makes the next place the file list and ends the line;
# the compressor options come before the files, and after -d the files
# offered are the .gz ones.

# The files fish offers for the word at the cursor; with a suffix, only the
# directories and the files that end in it.
function __Quorvendalis_files --argument-names suffix
    set -l found (complete -C "__fish_command_without_completions "(commandline -ct))
    if test -n "$suffix"
        string match -r -- '.*(/|'(string escape --style=regex -- $suffix)')$' $found
    else
        printf '%s\n' $found
    end
end

function __Quorvendalis_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l search 0
    set -l decompress 0
    set -l files 0
    for w in $words
        if string match -qr -- '^-SA[1-4]$' $w
            set search 1
        else if test "$w" = -d
            set decompress 1
        else if not string match -qr -- '^-[fhr1-9]$' $w
            set files 1
            break
        end
    end
    if test $search = 1
        # The file list is always the second argument; nothing after it counts.
        test (count $words) -eq 1; and __Quorvendalis_files
    else if test $files = 0; and string match -q -- '-*' (commandline -ct)
        set -l options -d -f -h -r -1 -2 -3 -4 -5 -6 -7 -8 -9
        test (count $words) -eq 0; and set options -SA1 -SA2 -SA3 -SA4 $options
        printf '%s\n' $options
    else if test $decompress = 1
        __Quorvendalis_files .gz
    else
        __Quorvendalis_files
    end
end

complete -c Quorvendalis -f -a '(__Quorvendalis_complete)'
