# SPDX-License-Identifier: Zlib
# Bar chart of one bench/compare run: median wall and CPU seconds per tool, one
# panel per case, with a line from the fastest to the slowest round on each bar.
# Called as: gnuplot -e "dir='RESULTS'; commit='C'; corpus='TEXT'; rounds='N'" chart.gp
if (!exists("dir")) dir = "."
if (!exists("commit")) commit = "unknown"
if (!exists("corpus")) corpus = "unknown"
if (!exists("rounds")) rounds = "?"

set terminal pngcairo size 1400,2000 font "DejaVu Sans,11" noenhanced
set output dir."/compare.png"

set style data histograms
set style histogram errorbars gap 1 lw 1.5
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0
set ylabel "seconds: median, and the range of the rounds"
set xtics rotate by -25 left nomirror
set key top left
set tmargin 3

titles = "one decode mask compress all heavy largest"
names = "'one pattern set: mask * + nested literal' 'no pattern set: decode only' 'mask only: *literal*' 'compressor -6' 'one set, all cores' 'mask * alone: every line a hit' 'one set, largest file alone'"

set multiplot layout 4,2 title sprintf("Quorvendalis (Q) at %s beside the tools a user would pick instead\ncorpus %s; median of %s rounds, line from the fastest to the slowest", commit, corpus, rounds) font ",14"
do for [i=1:7] {
  f = dir."/chart-".word(titles, i).".dat"
  if (system("test -f '".f."' && echo 1 || echo 0") eq "1") {
    set title word(names, i)
    plot f using 2:4:5:xtic(1) title "wall" lc rgb "#3a6ea5", \
         '' using 3:6:7 title "CPU (user+sys)" lc rgb "#e0a030", \
         '' using ($0-0.2):5:(sprintf("%.2f", $2)) with labels offset 0,0.7 font ",9" notitle, \
         '' using ($0+0.2):7:(sprintf("%.2f", $3)) with labels offset 0,0.7 font ",9" notitle
  }
}
unset multiplot
