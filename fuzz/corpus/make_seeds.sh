#!/usr/bin/env bash
# Makes the committed seed inputs of the fuzz targets (small, mostly zeros). Run it again
# only to change the seeds; inputs the fuzzer found and that were mended are kept beside them.
# Usage: fuzz/corpus/make_seeds.sh   (writes fuzz/corpus/<target>/seed-*)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$here"/{wab,vcard,address_book_file,fat,sector_scan,ntfs,detect,cd,udf}

python3 - "$here" <<'PY'
import struct, sys
out = sys.argv[1]
SIG_A = bytes.fromhex("9CCBCB8D1375D211915800C04F7956A4")

def prop(tag, value, multi=None):
    if multi is not None:
        return struct.pack("<Iii", tag, multi, len(value)) + value
    return struct.pack("<Ii", tag, len(value)) + value

def record(props, rec_type=1):
    tags = b"".join(struct.pack("<I", t) for t, _ in props)
    data = b"".join(p for _, p in props)
    n = len(props)
    return struct.pack("<iiiiiiii", 1, rec_type, 7, n, 32, 4 * n, 4 * n, len(data)) + tags + data

def wab(records):
    # Header, then the record index right after it, then the records.
    index_at = 120
    first = index_at + 8 * len(records)
    offsets, body, at = [], b"", first
    for r in records:
        offsets.append(at)
        body += r
        at += len(r)
    header = SIG_A + bytes(8) + struct.pack("<iiii", 4000, 8 * len(records), index_at, len(records)) + bytes(80)
    index = b"".join(struct.pack("<Ii", i + 1, o) for i, o in enumerate(offsets))
    return header + index + body

def u16(s):
    return s.encode("utf-16-le") + b"\0\0"

def multi16(items):
    b = b""
    for s in items:
        t = u16(s)
        b += struct.pack("<i", len(t)) + t
    return b

ann = record([(0x3001001E, prop(0x3001001E, b"Ann Lee\0")),
              (0x3003001E, prop(0x3003001E, b"ann@example.org\0")),
              (0x0FFF0102, prop(0x0FFF0102, b"\x05\0\0\0"))])
bob = record([(0x3001001F, prop(0x3001001F, u16("Bob M\u00fcller"))),
              (0x3A56101F, prop(0x3A56101F, multi16(["b@x.org", "bob@y.org"]), 2)),
              (0x3A420040, prop(0x3A420040, struct.pack("<Q", 0x01A8E79FE1D58000))),
              (0x3A4D0002, prop(0x3A4D0002, b"\x02\0"))])
book = wab([ann, bob])

# Records 64 bytes apart after the real ones, each claiming the rest of the file and failing at
# its second property: a parse that copied every claim would grow with the square of the size.
def overlapping(count, step=64):
    body = ann + bob
    first = 120 + 8 * (count + 2)
    crafted = first + len(body)
    out = bytearray(SIG_A + bytes(8) + struct.pack("<iiii", 4000, 8 * (count + 2), 120, count + 2) + bytes(80))
    for i, o in enumerate([first, first + len(ann)] + [crafted + step * k for k in range(count)]):
        out += struct.pack("<Ii", i + 1, o)
    out += body + b"x" * (step * count + 64)
    for k in range(count):
        h = crafted + step * k
        data_len = len(out) - h - 40
        out[h:h + 48] = struct.pack("<iiiiiiiiIIIi", 1, 1, 0, 2, 32, 8, 8, data_len,
                                    0x3001001E, 0x3003001E, 0x3001001E, data_len - 20)
    return bytes(out)

open(f"{out}/wab/seed-overlapping.wab", "wb").write(overlapping(48))
open(f"{out}/wab/seed-book.wab", "wb").write(book)
open(f"{out}/address_book_file/seed-book.wab", "wb").write(book)

cards = {
    "seed-21.vcf": b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lee;Ann\r\nFN:Ann Lee\r\nTEL;WORK;VOICE:+1 555 0100\r\n"
                   b"NOTE;ENCODING=QUOTED-PRINTABLE:line=0D=0Anext=\r\n more\r\nEMAIL;PREF;INTERNET:ann@example.org\r\n"
                   b"END:VCARD\r\n",
    "seed-30.vcf": b"BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nN:M\\;ller;Bob;;;\nitem1.ADR;TYPE=HOME:;;1 Road;Town;;12345;Land\n"
                   b"BDAY:1980-03-15\nEMAIL;TYPE=INTERNET,PREF:b@x.org\nEND:VCARD\nBEGIN:VCARD\nVERSION:4.0\nFN:Cy\nEND:VCARD\n",
}
for name, text in cards.items():
    open(f"{out}/vcard/{name}", "wb").write(text)
open(f"{out}/address_book_file/seed-cards.vcf", "wb").write(cards["seed-30.vcf"])

# A raw volume with cards at sector starts, one run of two cards.
img = bytearray(16 * 512)
img[512:512 + len(cards["seed-21.vcf"])] = cards["seed-21.vcf"]
img[4096:4096 + len(cards["seed-30.vcf"])] = cards["seed-30.vcf"]
open(f"{out}/sector_scan/seed-raw.img", "wb").write(bytes(img))
PY

# FAT volumes: files, a folder, deleted files with long names. Each is cut after the clusters
# that hold anything, so the seeds stay small (the reader bounds itself by the storage). No
# FAT32 seed: mtools writes only to one of 65525 clusters or more, whose tables alone take
# 256 KiB; the fuzzer reaches FAT32 by changing a FAT12 seed's type label.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fat Card\r\nEND:VCARD\r\n' > "$tmp/card"
head -c 1500 /dev/zero | tr '\0' 'w' > "$tmp/data"
fat() {  # fat NAME MKFS-ARGS KILOBYTES KEEP-KILOBYTES
  local img="$tmp/$1.img"
  # shellcheck disable=SC2086
  mkfs.fat -C -i 12345678 $2 "$img" "$3" >/dev/null 2>&1
  mmd -i "$img" ::/Books ::/Old
  mcopy -i "$img" "$tmp/card" "::/Books/Address Card.vcf"
  mcopy -i "$img" "$tmp/data" "::/Books/DATA.BIN"
  mcopy -i "$img" "$tmp/card" "::/Old/Gone Card.vcf"
  mcopy -i "$img" "$tmp/card" "::/LIVE.VCF"
  mdel -i "$img" "::/Books/DATA.BIN"
  mdeltree -i "$img" ::/Old
  head -c "$(($4 * 1024))" "$img" > "$here/fat/seed-$1.img"
}
fat fat12 "-F 12 -S 512 -s 1 -r 16" 40 16
fat fat16 "-F 16 -S 512 -s 1 -r 16" 2100 28
cp "$here/fat/seed-fat12.img" "$here/sector_scan/seed-fat12.img"

# The damaged volumes of the FAT tests (cross-linked folders, long names that belong to no
# entry), cut after their last sector that holds anything.
"$here/../../tests/fixtures/fat/make_hostile_fat.sh" "$tmp/hostile" >/dev/null
cut() {  # cut IMAGE OUT: the image up to its last non-zero sector
  python3 - "$1" "$2" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
used = max((i for i in range(0, len(b), 512) if any(b[i:i + 512])), default=0) + 512
open(sys.argv[2], "wb").write(b[:used])
PY
}
cut "$tmp/hostile/crosslinked.img" "$here/fat/seed-crosslinked.img"
cut "$tmp/hostile/longnames.img" "$here/fat/seed-longnames.img"
cp "$here/fat/seed-crosslinked.img" "$here/sector_scan/seed-crosslinked.img"


# The NTFS test volumes (mkntfs and the ntfs-3g tools), each up to the end of its $MFT: the
# boot sector and every record (the reader refuses a $MFT whose runs leave the storage; the
# file data lies further on). One compressed unit of a file on the compressing volume is the
# LZNT1 decoder's seed.
"$here/../../tests/fixtures/ntfs/make_ntfs_fixtures.sh" "$tmp/ntfs" >/dev/null
first_run() {  # first_run IMAGE INODE: "START LENGTH" of the first run of its unnamed $DATA
  istat -r "$1" "$2" | sed -n '/^Type: \$DATA .*Name: N\/A/,/^Type:/s/^ *Starting address: \([0-9]*\), length: \([0-9]*\) *$/\1 \2/p' | head -1
}
for v in ntfs512 ntfs4k comp; do
  # The end of $MFT's clusters as its own record maps them (istat shows the runs cut to the
  # data's size; the record maps the clusters held in reserve too).
  python3 - "$tmp/ntfs/$v.img" "$here/ntfs/seed-$v.img" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
sector = struct.unpack_from("<H", b, 11)[0]
cluster = sector * b[13]
size = cluster * b[0x40] if b[0x40] < 128 else 1 << (256 - b[0x40])
at = struct.unpack_from("<Q", b, 48)[0] * cluster
rec = bytearray(b[at:at + size])
fix, count = struct.unpack_from("<HH", rec, 4)
for i in range(1, count):
    rec[i * sector - 2:i * sector] = rec[fix + 2 * i:fix + 2 * i + 2]
off, end = struct.unpack_from("<H", rec, 20)[0], 0
while struct.unpack_from("<I", rec, off)[0] != 0xFFFFFFFF:
    kind, length = struct.unpack_from("<II", rec, off)
    if kind == 0x80 and rec[off + 8]:
        p, lcn = off + struct.unpack_from("<H", rec, off + 32)[0], 0
        while rec[p]:
            a, o = rec[p] & 15, rec[p] >> 4
            count = int.from_bytes(rec[p + 1:p + 1 + a], "little")
            lcn += int.from_bytes(rec[p + 1 + a:p + 1 + a + o], "little", signed=True)
            end = max(end, (lcn + count) * cluster)
            p += 1 + a + o
    off += length
open(sys.argv[2], "wb").write(b[:end])
PY
done
unit=$(first_run "$tmp/ntfs/comp.img" "$(ifind -n comp.bin "$tmp/ntfs/comp.img")")
read -r first count <<< "$unit"
dd if="$tmp/ntfs/comp.img" of="$here/ntfs/seed-lznt1.bin" bs=4096 skip="$first" count="$count" status=none

# The detection and label test images (each made by its file system's own tools), each cut to
# the part that holds its signatures and label, trailing empty sectors dropped.
"$here/../../tests/fixtures/detect/make_detect_fixtures.sh" "$tmp/detect" >/dev/null 2>&1
keep() {  # keep NAME KIB
  python3 - "$tmp/detect/$1.img" "$here/detect/seed-$1.img" "$2" <<'PY'
import sys
b = open(sys.argv[1], "rb").read(int(sys.argv[3]) * 1024)
used = max((i for i in range(0, len(b), 512) if any(b[i:i + 512])), default=0) + 512
open(sys.argv[2], "wb").write(b[:used])
PY
}
keep fat12 8; keep fat16 68; keep fat32small 60; keep exfat 12; keep ntfs 44
keep ext4 16; keep xfs 4; keep btrfs 68; keep jfs 36; keep reiser 72; keep reiser4 72
keep nilfs16m 4; keep swap 4; keep ufs2 12; keep hfs 20

# The CD and UDF discs: genisoimage's Joliet and level-1 discs cut to their first 128 KiB (the
# descriptors, path tables and folders), the UDF discs of genisoimage -udf (clean and with an
# orphan File Entry) cut after their partition, and mkudffs' VAT disc whole.
"$here/../../tests/fixtures/cdfs/make_iso_fixtures.sh" "$tmp/iso" >/dev/null 2>&1
for d in joliet level1; do head -c 131072 "$tmp/iso/$d.iso" > "$here/cd/seed-$d.iso"; done
"$here/../../tests/fixtures/cdfs/make_udf_fixtures.sh" "$tmp/udf" >/dev/null 2>&1
for d in hybrid orphan lostdir; do head -c $((300 * 2048)) "$tmp/udf/$d.iso" > "$here/udf/seed-$d.iso"; done
cp "$tmp/udf/vat.img" "$here/udf/seed-vat.img"
