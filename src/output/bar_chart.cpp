// SPDX-License-Identifier: Zlib
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "report.h"

namespace quorvendalis {

namespace {

// The chart's measures in pixels: the names' column, the bars' room and the
// figures' column after it, fit a page 1,200 pixels wide.
constexpr double kNameWidth = 190.0;
constexpr double kBarRoom = 520.0;
constexpr double kFigureWidth = 330.0;
constexpr double kRowHeight = 34.0;
constexpr double kBarHeight = 18.0;
constexpr double kMargin = 8.0;

// A figure below 0 (or not a number) draws as 0.
double drawn(double clocks) { return clocks > 0.0 ? clocks : 0.0; }

const char* clocks_text(double clocks, char* buffer) {
  return _ui64toaVORPcomma(static_cast<uint64_t>(std::llround(drawn(clocks))), buffer, 10);
}

}  // namespace

// Every length is against the largest figure of all, so that the longest
// line from least to most ends at the bars' room.
void write_bar_chart(FILE* out, const AlgorithmBar* bars, int32_t count) {
  double largest = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const AlgorithmBar& b = bars[i];
    if (drawn(b.median) > largest) largest = drawn(b.median);
    if (drawn(b.most) > largest) largest = drawn(b.most);
  }
  const double scale = largest > 0.0 ? kBarRoom / largest : 0.0;
  const double width = kNameWidth + kBarRoom + kFigureWidth;
  const double height = 2 * kMargin + kRowHeight * count;
  // The bars and lines stand on the page's background, as its text does.
  const unsigned text = kPageColours[kColourText].text;
  const unsigned bar = kPageColours[kColourBar].text;
  std::fprintf(out,
               "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" "
               "aria-labelledby=\"chart-title\">\n",
               width, height, width, height);
  std::fprintf(out,
               "<title id=\"chart-title\">Search clocks of each algorithm: the bar is the median, "
               "the line runs from the least to the most</title>\n");
  for (int32_t i = 0; i < count; ++i) {
    const AlgorithmBar& b = bars[i];
    const double top = kMargin + kRowHeight * i;
    const double mid = top + kRowHeight / 2;
    const double barTop = mid - kBarHeight / 2;
    const double x0 = kNameWidth;
    char median[kNumberBufferSize];
    char least[kNumberBufferSize];
    char most[kNumberBufferSize];
    std::fprintf(out,
                 "<g class=\"algorithm\">\n<text class=\"name\" x=\"%.1f\" y=\"%.1f\" "
                 "text-anchor=\"end\" fill=\"#%06x\">",
                 x0 - 10, mid + 5, text);
    write_html_text(out, b.name, static_cast<int32_t>(std::strlen(b.name)), nullptr);
    std::fprintf(out, "</text>\n");
    std::fprintf(out,
                 "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                 "fill=\"#%06x\"/>\n",
                 x0, barTop, drawn(b.median) * scale, kBarHeight, bar);
    const double l = x0 + drawn(b.least) * scale;
    const double r = x0 + drawn(b.most) * scale;
    std::fprintf(out,
                 "<path class=\"range\" d=\"M%.1f %.1fH%.1fM%.1f %.1fV%.1fM%.1f %.1fV%.1f\" "
                 "stroke=\"#%06x\" stroke-width=\"2\" fill=\"none\"/>\n",
                 l, mid, r, l, mid - 6, mid + 6, r, mid - 6, mid + 6, text);
    std::fprintf(out,
                 "<text class=\"figure\" x=\"%.1f\" y=\"%.1f\" fill=\"#%06x\">%s clocks (%s to "
                 "%s)</text>\n",
                 x0 + kBarRoom + 10, mid + 5, text, clocks_text(b.median, median),
                 clocks_text(b.least, least), clocks_text(b.most, most));
    std::fprintf(out, "</g>\n");
  }
  std::fprintf(out, "</svg>\n");
}

}  // namespace quorvendalis
