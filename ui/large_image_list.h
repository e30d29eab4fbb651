// An image list for many large thumbnails: each picture is kept as a compressed JPEG (or
// uncompressed) blob, and only the last 128 pictures drawn stay decoded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QPainter;

class TLargeImageList {
 public:
  static constexpr int kCacheSlots = 128;
  static constexpr int kJpegQuality = 90;

  TLargeImageList(int XSize, int YSize);
  ~TLargeImageList();
  TLargeImageList(const TLargeImageList&) = delete;
  TLargeImageList& operator=(const TLargeImageList&) = delete;

  // Stores a picture; answers its index, -1 when it could not be stored.
  int32_t AddImage(const QImage& Bitmap);
  int32_t GetCount() const { return static_cast<int32_t>(ThumbStore.size()); }
  bool ValidPictureIndex(int32_t Index) const;

  // Keep at most Limit pictures, the oldest replaced first; a limit below 1 is refused.
  bool SetImageRotation(bool On, int32_t Limit);
  bool ImageRotation() const { return fImageRotation; }

  void Draw(QPainter& Canvas, int X, int Y, int32_t Index, bool Enabled = true);
  void DrawEx(QPainter& Canvas, const QRect& Rect, int32_t Index, bool Enabled = true);
  // Draw only what is decoded already; false when the picture is not.
  bool FastDraw(QPainter& Canvas, int X, int Y, int32_t Index);
  bool FastDrawEx(QPainter& Canvas, const QRect& Rect, int32_t Index);
  // A new Width x Height picture with the decoded picture at (0, 0); null for a negative or
  // unknown index or on any error.
  QImage GetBitmap(int32_t Index);
  std::u16string ReportAllocatedSize() const;
  void Clear();

  bool compressed = true;
  int Width, Height;

 private:
  struct TEntry {
    int32_t PictureIndex = 0;
    QByteArray Blob;
    bool Compressed = true;
  };
  struct TSlot {
    std::unique_ptr<QImage> Bitmap;
    int32_t Index = 0;
  };
  TEntry* EntryOf(int32_t Index);
  // The cached picture of Index, or nullptr.
  const QImage* Cached(int32_t Index) const;
  // Decodes Index into the next slot; nullptr on an error (the cache is then unchanged).
  const QImage* Decode(int32_t Index);
  const QImage* Picture(int32_t Index);

  std::vector<std::unique_ptr<TEntry>> ThumbStore;
  int32_t CacheIndexSize = 0;
  std::array<TSlot, kCacheSlots> FastCacheItems;
  int32_t FastCachePosition = 0;
  bool fImageRotation = false;
  int32_t fMaxImagesBeforeRotation = 0;
  int32_t RotationIndex = 0;
};
