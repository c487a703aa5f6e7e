#pragma once

#include <QString>

// The one rule for a FAT volume label, from whatever text a user gives: the
// label field, the format step's script and the partitioning command that
// runs that script as root all apply it.
namespace platform {

// The longest label a FAT volume can carry (the boot sector's field).
constexpr int FatLabelLength = 11;

// The characters of `text` a label keeps, in order, neither trimmed nor cut:
// - letters become their ASCII spelling: through the compatibility
//   decomposition (NFKD), which splits off accents (Ü as U, é as E, ï as I,
//   "ﬁ" as FI, a no-break space as a space), and a table for letters that do
//   not decompose: Æ as AE, Ð and Đ as D, Ħ as H, ı as I, Ł as L, Ø as O,
//   Œ as OE, ß and ẞ as SS, Þ as TH, Ŧ as T;
// - a to z become upper case;
// - then only A-Z, 0-9, space and ! # $ % & ' ( ) - @ ^ _ { } ~ stay. Every
//   other character goes: accents split off, quotes, the characters FAT
//   refuses (* ? . , ; : / \ | + = < > [ ]), control codes and line breaks,
//   and letters without an ASCII spelling (Ж, Ω, 中). Nothing that is kept
//   can close the quotes around the label in a script or start a new line.
// Each character is spelled on its own, so the result for a text split
// between two characters is the results for its parts put together.
QString FatLabelCharacters(const QString& text);

// The label for `text`: FatLabelCharacters, trimmed, cut to FatLabelLength
// characters and trimmed again. Empty when nothing is kept.
QString FatLabel(const QString& text);

} // namespace platform
