/*
 * Keeps pictures encoded as JPG or BMP in ThumbStore and decodes them on demand into a small ring
 * of Width by Height canvases, FastCacheItems. Picture checks the index, then tries the cache,
 * then decodes; the drawing methods and GetBitmap build on these steps. With rotation on,
 * ThumbStore is a ring as well: indices keep growing while old pictures are overwritten.
 */
#include "ui/large_image_list.h"

#include <QBuffer>
#include <QPainter>
#include <exception>

#include "core/base/log.h"
#include "core/platform/codepage.h"

TLargeImageList::TLargeImageList(int XSize, int YSize) : Width(XSize), Height(YSize) {}

TLargeImageList::~TLargeImageList() { Clear(); }

// A limit below 1 is refused and the old settings stay, because the limit serves as a divisor in
// the index calculations.
bool TLargeImageList::SetImageRotation(bool On, int32_t Limit) {
  if (On && Limit < 1) return false;
  fImageRotation = On;
  fMaxImagesBeforeRotation = On ? Limit : 0;
  return true;
}

int32_t TLargeImageList::AddImage(const QImage& Bitmap) {
  try {
    // Encoding finishes before the store is touched, so a picture that can't be saved changes
    // nothing and takes no index.
    QByteArray blob;
    QBuffer work(&blob);
    work.open(QIODevice::WriteOnly);
    if (compressed) {
      if (Bitmap.isNull() || !Bitmap.save(&work, "JPG", kJpegQuality)) {
        LogText(u"Can't add Pictures to large image list");
        return -1;
      }
    } else if (Bitmap.isNull() || !Bitmap.save(&work, "BMP")) {
      LogText(u"Can't add Pictures to large image list");
      return -1;
    }
    TEntry* entry = nullptr;
    // With a limit of 3, pictures 0 to 2 fill the store and picture 3 replaces picture 0 at
    // position 3 % 3 = 0.
    if (fImageRotation && RotationIndex >= fMaxImagesBeforeRotation) {
      // The oldest picture's place is taken: its decoded copy goes too.
      entry = ThumbStore[static_cast<size_t>(RotationIndex % fMaxImagesBeforeRotation)].get();
      for (TSlot& s : FastCacheItems)
        if (s.Bitmap && s.Index == entry->PictureIndex) {
          s.Bitmap.reset();
          s.Index = -1;
        }
    } else {
      ThumbStore.push_back(std::make_unique<TEntry>());
      entry = ThumbStore.back().get();
    }
    entry->Compressed = compressed;
    entry->Blob = blob;
    // With rotation the caller gets the running number, not the position; EntryOf maps it back.
    const int32_t result = fImageRotation ? RotationIndex : GetCount() - 1;
    entry->PictureIndex = RotationIndex;
    ++RotationIndex;
    return result;
  } catch (const std::exception&) {
    LogText(u"Exception. W: " + Utf8ToWide(std::to_string(Bitmap.width())) + u"  H: " +
            Utf8ToWide(std::to_string(Bitmap.height())));
    return -1;
  }
}

TLargeImageList::TEntry* TLargeImageList::EntryOf(int32_t Index) {
  if (!ValidPictureIndex(Index)) return nullptr;
  const int32_t at = fImageRotation ? Index % fMaxImagesBeforeRotation : Index;
  return ThumbStore[static_cast<size_t>(at)].get();
}

// With rotation, an index is valid while its place still holds that very picture: after picture 3
// replaced picture 0, index 0 finds PictureIndex 3 and is refused.
bool TLargeImageList::ValidPictureIndex(int32_t Index) const {
  if (Index < 0) return false;
  if (!fImageRotation) return Index < GetCount();
  const int32_t at = Index % fMaxImagesBeforeRotation;
  return at < GetCount() && ThumbStore[static_cast<size_t>(at)]->PictureIndex == Index;
}

const QImage* TLargeImageList::Cached(int32_t Index) const {
  for (const TSlot& s : FastCacheItems)
    if (s.Bitmap && s.Index == Index) return s.Bitmap.get();
  return nullptr;
}

// Loads the picture before choosing a slot, so a failed load leaves the cache as it was. Slots are
// reused in turn, so a returned pointer shows another picture once its slot comes round again.
const QImage* TLargeImageList::Decode(int32_t Index) {
  const TEntry* e = EntryOf(Index);
  if (!e) return nullptr;
  QImage picture;
  if (!picture.loadFromData(e->Blob, e->Compressed ? "JPG" : "BMP")) return nullptr;
  TSlot& slot = FastCacheItems[static_cast<size_t>(FastCachePosition)];
  if (!slot.Bitmap) slot.Bitmap = std::make_unique<QImage>(Width, Height, QImage::Format_RGB888);
  // Clears the slot's previous picture; one smaller than the canvas leaves white around it, and a
  // larger one is clipped.
  slot.Bitmap->fill(Qt::white);
  {
    QPainter p(slot.Bitmap.get());
    p.drawImage(0, 0, picture);
  }
  slot.Index = Index;
  FastCachePosition = (FastCachePosition + 1) % kCacheSlots;
  return slot.Bitmap.get();
}

const QImage* TLargeImageList::Picture(int32_t Index) {
  if (!ValidPictureIndex(Index)) return nullptr;
  if (const QImage* c = Cached(Index)) return c;
  return Decode(Index);
}

void TLargeImageList::Draw(QPainter& Canvas, int X, int Y, int32_t Index, bool) {
  if (const QImage* p = Picture(Index)) Canvas.drawImage(X, Y, *p);
}

void TLargeImageList::DrawEx(QPainter& Canvas, const QRect& Rect, int32_t Index, bool) {
  if (const QImage* p = Picture(Index)) Canvas.drawImage(Rect, *p);
}

// Draws from the cache and never decodes; false means that nothing was drawn.
bool TLargeImageList::FastDraw(QPainter& Canvas, int X, int Y, int32_t Index) {
  const QImage* p = ValidPictureIndex(Index) ? Cached(Index) : nullptr;
  if (p) Canvas.drawImage(X, Y, *p);
  return p != nullptr;
}

bool TLargeImageList::FastDrawEx(QPainter& Canvas, const QRect& Rect, int32_t Index) {
  const QImage* p = ValidPictureIndex(Index) ? Cached(Index) : nullptr;
  if (p) Canvas.drawImage(Rect, *p);
  return p != nullptr;
}

// Returns a separate image, so later decodes can't change it; a bad index or a failed decode gives
// a null image.
QImage TLargeImageList::GetBitmap(int32_t Index) {
  try {
    if (Index < 0) return {};
    const QImage* p = Picture(Index);
    if (!p) return {};
    QImage out(Width, Height, QImage::Format_RGB888);
    out.fill(Qt::white);
    QPainter canvas(&out);
    canvas.drawImage(0, 0, *p);
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::u16string TLargeImageList::ReportAllocatedSize() const {
  int64_t bytes = 0;
  for (const auto& e : ThumbStore) bytes += e->Blob.size();
  return u"Items Count: " + Utf8ToWide(std::to_string(GetCount())) + u". Thumbs size: " +
         Utf8ToWide(std::to_string(bytes));
}

// Numbering restarts at 0, so indices handed out earlier may later name new pictures. The rotation
// settings stay.
void TLargeImageList::Clear() {
  ThumbStore.clear();
  CacheIndexSize = 0;
  FastCachePosition = 0;
  RotationIndex = 0;
  for (TSlot& s : FastCacheItems) {
    s.Bitmap.reset();
    s.Index = 0;
  }
}
