/*
 * Holds the program icon and the hand cursor as rows of text and turns a pixel position into a
 * colour. An image ties its rows to a palette; PixelAt picks the symbol from the row and looks it
 * up there, for any PixelImage it is given. FindImage selects one of the two images by resource
 * number. All the data is constant with static storage, so the returned references and pointers
 * stay valid.
 */
#include "resources/Images.h"

#include <array>

#include "resources/ResourceIds.h"

namespace orvanta::resources {
namespace {

// Each symbol used in kIconRows needs an entry here, otherwise its pixels come out transparent.
constexpr std::array<PaletteEntry, 5> kIconPalette = {{
    {'.', 0x00000000},
    {'k', 0xFF10264A},  // rim
    {'b', 0xFF2F6FC8},  // disc
    {'w', 0xFFFFFFFF},  // play sign
    {'r', 0xFFD8282A},  // record dot
}};

// Two rows stand on each source line, so row 9 is the second string of the fifth line. Its column
// 11 is 'w', which makes pixel (11, 9) 0xFFFFFFFF.
constexpr std::array<std::string_view, 32> kIconRows = {
    "................................", "............kkkkkkkk............",
    ".........kkkkkbbbbkkkkk.........", "........kkkbbbbbbbbbbkkk........",
    "......kkkbbbbbbbbbbbbbbrrrr.....", ".....kkbbbbbbbbbbbbbbbrrrrrr....",
    "....kkbbbbbbbbbbbbbbbbrrrrrr....", "....kbbbbbbbbbbbbbbbbbrrrrrr....",
    "...kkbbbbbbbbbbbbbbbbbrrrrrrk...", "..kkbbbbbbbwbbbbbbbbbbbrrrrbkk..",
    "..kkbbbbbbbwwwbbbbbbbbbbbbbbkk..", "..kbbbbbbbbwwwwwbbbbbbbbbbbbbk..",
    ".kkbbbbbbbbwwwwwwbbbbbbbbbbbbkk.", ".kkbbbbbbbbwwwwwwwwbbbbbbbbbbkk.",
    ".kbbbbbbbbbwwwwwwwwwwbbbbbbbbbk.", ".kbbbbbbbbbwwwwwwwwwwwwbbbbbbbk.",
    ".kbbbbbbbbbwwwwwwwwwwwwbbbbbbbk.", ".kbbbbbbbbbwwwwwwwwwwbbbbbbbbbk.",
    ".kkbbbbbbbbwwwwwwwwbbbbbbbbbbkk.", ".kkbbbbbbbbwwwwwwbbbbbbbbbbbbkk.",
    "..kbbbbbbbbwwwwwbbbbbbbbbbbbbk..", "..kkbbbbbbbwwwbbbbbbbbbbbbbbkk..",
    "..kkbbbbbbbwbbbbbbbbbbbbbbbbkk..", "...kkbbbbbbbbbbbbbbbbbbbbbbkk...",
    "....kbbbbbbbbbbbbbbbbbbbbbbk....", "....kkbbbbbbbbbbbbbbbbbbbbkk....",
    ".....kkbbbbbbbbbbbbbbbbbbkk.....", "......kkkbbbbbbbbbbbbbbkkk......",
    "........kkkbbbbbbbbbbkkk........", ".........kkkkkbbbbkkkkk.........",
    "............kkkkkkkk............", "................................",
};

// Black here is 0xFF000000, with full alpha; plain 0 would be transparent.
constexpr std::array<PaletteEntry, 3> kCursorPalette = {{
    {'.', 0x00000000},
    {'#', 0xFF000000},
    {'o', 0xFFFFFFFF},
}};

// The fingertip's top pixel is the hot spot.
constexpr std::array<std::string_view, 32> kCursorRows = {
    "......###.......................", ".....#ooo#......................",
    ".....#ooo#......................", ".....#ooo#......................",
    ".....#ooo#......................", ".....#ooo###....................",
    ".....#ooo#ooo###................", ".....#ooo#ooo#ooo##.............",
    ".....#ooo#ooo#ooo#oo#...........", "..##.#ooo#ooo#ooo#ooo#..........",
    ".#oo##ooooooooooooooo#..........", ".#ooo#ooooooooooooooo#..........",
    "..#oo#ooooooooooooooo#..........", "..#ooooooooooooooooo#...........",
    "...#oooooooooooooooo#...........", "...#ooooooooooooooo#............",
    "....#oooooooooooooo#............", "....#ooooooooooooo#.............",
    ".....#oooooooooooo#.............", ".....#oooooooooooo#.............",
    ".....##############.............", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
};

// Width and height are typed by hand and must match the row table, since nothing here compares
// them.
constexpr PixelImage kIcon{kProgramIcon, 32, 32, 0, 0, kIconPalette, kIconRows};
// The hot spot is column 7, row 0: the middle of the three '#' at columns 6 to 8 in the top row.
constexpr PixelImage kCursor{kHandCursor, 32, 32, 7, 0, kCursorPalette, kCursorRows};

}  // namespace

const PixelImage& ProgramIcon() {
  return kIcon;
}
const PixelImage& HandCursor() {
  return kCursor;
}

// A new image needs its own line here; 102, between the two known numbers, gives nullptr.
const PixelImage* FindImage(std::int32_t number) {
  if (number == kProgramIcon) return &kIcon;
  if (number == kHandCursor) return &kCursor;
  return nullptr;
}

std::uint32_t PixelAt(const PixelImage& image, int x, int y) {
  // Negative values must be turned away before the casts to an unsigned type below.
  if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return 0;
  // Width and Height are only claims about the tables, so the real row count, and then the row's
  // real length, are checked before indexing.
  if (static_cast<std::size_t>(y) >= image.Rows.size()) return 0;
  const std::string_view row = image.Rows[static_cast<std::size_t>(y)];
  if (static_cast<std::size_t>(x) >= row.size()) return 0;
  // The first entry with the symbol wins if a palette repeats one.
  for (const PaletteEntry& entry : image.Palette) {
    if (entry.Symbol == row[static_cast<std::size_t>(x)]) return entry.Argb;
  }
  return 0;
}

}  // namespace orvanta::resources
