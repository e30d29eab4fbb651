// A small picture of an address book's contacts: the book's icon, the contact count and a
// two-column list of names and e-mail addresses.
#pragma once

#include <QImage>

#include "core/base/stream.h"
#include "formats/address_book_file.h"
#include "formats/contact.h"

// Where everything goes, from the picture's size and the font's measures.
struct TThumbnailLayout {
  int RowHeight = 0;   // text height of "AB" + 1
  int ColumnX = 0;     // the e-mail column: width of "NameWW", at least half the width
  int CountY = 2;      // "Contacts: n"
  int HeaderY = 0;     // the column captions, below the icon
  int RuleY = 0;       // the line under the captions
  int FirstRowY = 0;   // the first contact row
  int Rows = 0;        // contact rows that fit, at most the number of contacts
};

TThumbnailLayout ThumbnailLayout(int Width, int Height, int PictureHeight, int TextHeightAB, int TextWidthNameWW,
                                 int ContactCount);

// The 32 x 32 icons of the two kinds ("VCF32" and "WAB32").
QImage ThumbnailIcon(bool VCard);

// Draws the thumbnail of Records into Bitmap, whose size the caller sets.
bool DrawContactsThumbnail(QImage& Bitmap, const TWAB_Arr& Records);
// Parses the file first when nothing is read yet; false when there is nothing to draw.
bool GenerateBitMap(TAddressBookFile_Parse& File, QImage& Bitmap);
// The thumbnail of the address book in Stream; false for anything that is not one.
bool GetWabBitmap(TStream* Stream, QImage& Bitmap);
