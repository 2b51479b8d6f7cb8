#!/usr/bin/python3
"""Writes TIFF files of the kinds found in the wild with software other than
the viewer: GDAL (through its Python bindings), cjpeg, and,
for layouts no common tool writes (chroma-subsampled YCbCr outside JPEG,
old-style JPEG, 24-bit floats, L*a*b*), a small TIFF writer below driven by
numpy. Next to every file X.tif that GDAL can read it leaves X.gdal: GDAL's
reading of it, as the text line "bands height width" followed by float64
samples, band after band, row after row, and for files with never-written
blocks one more band that is 1 where a block holds data.

    make_real_world.py OUTPUT_DIR
"""
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
from osgeo import gdal

gdal.UseExceptions()
OUT = Path(sys.argv[1])
OUT.mkdir(parents=True, exist_ok=True)
GTIFF = gdal.GetDriverByName('GTiff')


def pattern(h, w, seed):
    """Smooth colour gradients with some texture; JPEG keeps them well."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = 128 + 100 * np.sin(x / 11.0 + seed)
    g = 128 + 90 * np.cos(y / 9.0 - seed)
    b = 128 + 80 * np.sin((x + y) / 13.0 + 2 * seed)
    return np.clip(np.rint(np.stack([r, g, b], axis=-1)), 0, 255).astype(np.uint8)


def dump_array(stem, a, extra_band=None):
    if a.ndim == 2:
        a = a[np.newaxis]
    if extra_band is not None:
        a = np.concatenate([a, extra_band[np.newaxis].astype(np.float64)])
    with open(OUT / (stem + '.gdal'), 'wb') as f:
        f.write(b'%d %d %d\n' % a.shape)
        f.write(a.astype('<f8').tobytes())


def dump_gdal(name, extra_band=None, transform=None):
    """GDAL's samples of a file as float64, through `transform` when given
    (complex samples become their amplitude by numpy's abs)."""
    a = gdal.Open(str(OUT / name)).ReadAsArray()
    a = transform(a) if transform else a.astype(np.float64)
    dump_array(Path(name).stem, a, extra_band)


def written_blocks(name):
    """1 where the pixel's block has data, 0 where GDAL finds none (offset
    or byte count 0)."""
    ds = gdal.Open(str(OUT / name))
    band = ds.GetRasterBand(1)
    bw, bh = band.GetBlockSize()
    mask = np.zeros((ds.RasterYSize, ds.RasterXSize), np.uint8)
    for by in range((ds.RasterYSize + bh - 1) // bh):
        for bx in range((ds.RasterXSize + bw - 1) // bw):
            offset = band.GetMetadataItem('BLOCK_OFFSET_%d_%d' % (bx, by), 'TIFF')
            if offset not in (None, '', '0'):
                mask[by * bh:(by + 1) * bh, bx * bw:(bx + 1) * bw] = 1
    return mask


# --- A small TIFF writer for the layouts no tool at hand writes ------------

TYPE_CODES = {'B': 1, 'H': 3, 'I': 4, 'R': 5}


def write_tiff(path, width, height, tags, chunks, big_endian=False, tiled=None):
    """tags: (tag, type letter, values); chunks: stored bytes of each strip
    (or tile when tiled=(tile_width, tile_height)), in order."""
    e = '>' if big_endian else '<'
    data = bytearray()
    offsets = []
    for c in chunks:
        offsets.append(8 + len(data))
        data += c
        if len(data) % 2:
            data += b'\0'
    all_tags = [(256, 'I', [width]), (257, 'I', [height])] + list(tags)
    if tiled:
        all_tags += [(322, 'I', [tiled[0]]), (323, 'I', [tiled[1]]), (324, 'I', offsets),
                     (325, 'I', [len(c) for c in chunks])]
    else:
        all_tags += [(273, 'I', offsets), (279, 'I', [len(c) for c in chunks])]
    all_tags.sort()
    extra = bytearray()
    extra_at = 8 + len(data)
    entries = b''
    for tag, kind, values in all_tags:
        if kind == 'R':
            raw = b''.join(struct.pack(e + 'II', *v) for v in values)
        else:
            raw = struct.pack(e + '%d%s' % (len(values), kind), *values)
        if len(raw) <= 4:
            field = raw.ljust(4, b'\0')
        else:
            field = struct.pack(e + 'I', extra_at + len(extra))
            extra += raw
            if len(extra) % 2:
                extra += b'\0'
        entries += struct.pack(e + 'HHI', tag, TYPE_CODES[kind], len(values)) + field
    ifd_at = extra_at + len(extra)
    with open(path, 'wb') as f:
        f.write((b'MM' if big_endian else b'II') + struct.pack(e + 'HI', 42, ifd_at))
        f.write(data + extra + struct.pack(e + 'H', len(all_tags)) + entries + b'\0\0\0\0')


def tag_entry(raw, ifd_index, tag):
    """The byte order's struct prefix and the offset of entry `tag` of IFD
    `ifd_index` of a classic TIFF."""
    e = '<' if raw[:2] == b'II' else '>'
    ifd = struct.unpack_from(e + 'I', raw, 4)[0]
    for _ in range(ifd_index):
        ifd = struct.unpack_from(e + 'I', raw, ifd + 2 + 12 * struct.unpack_from(e + 'H', raw, ifd)[0])[0]
    for i in range(struct.unpack_from(e + 'H', raw, ifd)[0]):
        entry = ifd + 2 + 12 * i
        if struct.unpack_from(e + 'H', raw, entry)[0] == tag:
            return e, entry
    raise KeyError(tag)


def set_short_tag(path, tag, value):
    """Rewrites the one-value SHORT entry `tag` of IFD 0 of a classic file
    in place."""
    raw = bytearray(Path(path).read_bytes())
    e, entry = tag_entry(raw, 0, tag)
    assert struct.unpack_from(e + 'HI', raw, entry + 2) == (3, 1)
    struct.pack_into(e + 'H', raw, entry + 8, value)
    Path(path).write_bytes(bytes(raw))


def set_array_value(path, ifd_index, tag, index, value):
    """Rewrites value `index` of the SHORT or LONG array `tag` of IFD
    `ifd_index` of a classic file in place."""
    raw = bytearray(Path(path).read_bytes())
    e, entry = tag_entry(raw, ifd_index, tag)
    kind, count = struct.unpack_from(e + 'HI', raw, entry + 2)
    letter = {3: 'H', 4: 'I'}[kind]
    width = struct.calcsize(letter)
    at = entry + 8 if count * width <= 4 else struct.unpack_from(e + 'I', raw, entry + 8)[0]
    struct.pack_into(e + letter, raw, at + index * width, value)
    Path(path).write_bytes(bytes(raw))


def set_count(path, tag, count):
    """Rewrites the number of values entry `tag` of IFD 0 of a classic file
    declares, leaving its values where they are."""
    raw = bytearray(Path(path).read_bytes())
    e, entry = tag_entry(raw, 0, tag)
    struct.pack_into(e + 'I', raw, entry + 4, count)
    Path(path).write_bytes(bytes(raw))


def subfile_types(path):
    """NewSubfileType of every IFD of a classic file (0 when absent)."""
    raw = Path(path).read_bytes()
    out = []
    while True:
        try:
            e, entry = tag_entry(raw, len(out), 254)
            out.append(struct.unpack_from(e + 'I', raw, entry + 8)[0])
        except KeyError:
            out.append(0)
        except struct.error:
            return out[:-1]


def refused(name):
    """Marks a file GDAL cannot read: X.refused holds GDAL's error."""
    try:
        gdal.Open(str(OUT / name)).ReadAsArray()
    except RuntimeError as error:
        (OUT / (Path(name).stem + '.refused')).write_text(str(error))
        return
    raise AssertionError(name + ' was read by GDAL')


def to_ycbcr(rgb):
    f = rgb.astype(np.float64)
    y = 0.299 * f[..., 0] + 0.587 * f[..., 1] + 0.114 * f[..., 2]
    cb = -0.168736 * f[..., 0] - 0.331264 * f[..., 1] + 0.5 * f[..., 2] + 128
    cr = 0.5 * f[..., 0] - 0.418688 * f[..., 1] - 0.081312 * f[..., 2] + 128
    return y, cb, cr


def ycbcr_units(rgb, sh, sv):
    """Data units of subsampled YCbCr: sh x sv luma samples, then Cb, Cr."""
    h, w, _ = rgb.shape
    y, cb, cr = to_ycbcr(rgb)
    b = lambda v: int(min(255, max(0, round(v))))
    out = bytearray()
    for by in range(0, h, sv):
        for bx in range(0, w, sh):
            for j in range(sv):
                for i in range(sh):
                    out.append(b(y[min(by + j, h - 1), min(bx + i, w - 1)]))
            out.append(b(cb[by:by + sv, bx:bx + sh].mean()))
            out.append(b(cr[by:by + sv, bx:bx + sh].mean()))
    return bytes(out)


def ycbcr_file(name, rgb, sh, sv, rows_per_strip=None, tile=None, deflate=False):
    h, w, _ = rgb.shape
    if tile:
        chunks = []
        for ty in range(0, h, tile):
            for tx in range(0, w, tile):
                block = np.zeros((tile, tile, 3), np.uint8)
                part = rgb[ty:ty + tile, tx:tx + tile]
                block[:part.shape[0], :part.shape[1]] = part
                chunks.append(ycbcr_units(block, sh, sv))
    else:
        chunks = [ycbcr_units(rgb[r:r + rows_per_strip], sh, sv) for r in range(0, h, rows_per_strip)]
    if deflate:
        chunks = [zlib.compress(c) for c in chunks]
    tags = [(258, 'H', [8, 8, 8]), (259, 'H', [8 if deflate else 1]), (262, 'H', [6]), (277, 'H', [3]),
            (284, 'H', [1]), (530, 'H', [sh, sv]),
            (532, 'R', [(0, 1), (255, 1), (128, 1), (255, 1), (128, 1), (255, 1)])]
    if not tile:
        tags.append((278, 'I', [rows_per_strip]))
    write_tiff(OUT / name, w, h, tags, chunks, tiled=(tile, tile) if tile else None)


def old_style_jpeg(name, rgb):
    """Compression 6 with the whole JFIF stream as the one strip, as scanners
    and old cameras wrote it."""
    h, w, _ = rgb.shape
    ppm = b'P6\n%d %d\n255\n' % (w, h) + rgb.tobytes()
    jpeg = subprocess.run(['cjpeg', '-quality', '95', '-sample', '2x2'], input=ppm, capture_output=True,
                          check=True).stdout
    tags = [(258, 'H', [8, 8, 8]), (259, 'H', [6]), (262, 'H', [6]), (277, 'H', [3]), (278, 'I', [h]),
            (284, 'H', [1]), (513, 'I', [8]), (514, 'I', [len(jpeg)]), (530, 'H', [2, 2])]
    write_tiff(OUT / name, w, h, tags, [jpeg])
    (OUT / (Path(name).stem + '.ppm')).write_bytes(ppm)


def float24(values):
    """float32 values to GDAL's 24-bit float bits: sign, 7-bit exponent
    (bias 63), 16-bit mantissa; the mantissa is cut, not rounded."""
    bits = np.asarray(values, np.float32).view(np.uint32).astype(np.int64)
    sign = (bits >> 31) & 1
    exponent = (bits >> 23) & 0xFF
    mantissa = (bits & 0x7FFFFF) >> 7
    e24 = exponent - 127 + 63
    out = (sign << 23) | (np.clip(e24, 0, 127) << 16) | mantissa
    out = np.where(exponent == 0, sign << 23, out)            # zero (inputs hold no subnormals)
    out = np.where(exponent == 255, (sign << 23) | (127 << 16) | mantissa, out)  # inf, NaN
    assert ((e24 > 0) & (e24 < 127) | (exponent == 0) | (exponent == 255)).all()
    return out


def float24_file(name, values, big_endian):
    h, w = values.shape
    t = float24(values.ravel())
    order = 'big' if big_endian else 'little'
    strip = b''.join(int(v).to_bytes(3, order) for v in t)
    tags = [(258, 'H', [24]), (259, 'H', [1]), (262, 'H', [1]), (277, 'H', [1]), (278, 'I', [h]), (339, 'H', [3])]
    write_tiff(OUT / name, w, h, tags, [strip], big_endian=big_endian)


def lab_file(name, lab, photometric, bits=8):
    """lab: (h, w, 3) stored samples; D65 as the white point."""
    h, w, _ = lab.shape
    dtype = '<u1' if bits == 8 else '<u2'
    tags = [(258, 'H', [bits] * 3), (259, 'H', [1]), (262, 'H', [photometric]), (277, 'H', [3]),
            (278, 'I', [h]), (284, 'H', [1]), (318, 'R', [(3127, 10000), (3290, 10000)])]
    write_tiff(OUT / name, w, h, tags, [lab.astype(dtype).tobytes()])


# 1. Never-written blocks (GDAL's SPARSE_OK): one tiled grey file, one RGB
#    file in strips.
ds = GTIFF.Create(str(OUT / 'sparse-tiles.tif'), 512, 384, 1, gdal.GDT_Byte,
                  ['TILED=YES', 'SPARSE_OK=TRUE', 'BLOCKXSIZE=128', 'BLOCKYSIZE=128'])
ds.GetRasterBand(1).WriteArray(pattern(128, 128, 1)[..., 0], 256, 0)
ds.GetRasterBand(1).WriteArray(pattern(128, 128, 2)[..., 1], 0, 256)
ds = None
dump_gdal('sparse-tiles.tif', written_blocks('sparse-tiles.tif'))
ds = GTIFF.Create(str(OUT / 'sparse-strips.tif'), 96, 64, 3, gdal.GDT_Byte, ['SPARSE_OK=TRUE', 'BLOCKYSIZE=16'])
rgb = pattern(16, 96, 3)
for b in range(3):
    ds.GetRasterBand(b + 1).WriteArray(rgb[..., b], 0, 32)
ds = None
dump_gdal('sparse-strips.tif', written_blocks('sparse-strips.tif'))

# 2. Subsampled YCbCr and old-style JPEG.
ycbcr_file('ycbcr-420-strips.tif', pattern(50, 61, 4), 2, 2, rows_per_strip=16)
ycbcr_file('ycbcr-422-deflate.tif', pattern(47, 66, 5), 2, 1, rows_per_strip=7, deflate=True)
ycbcr_file('ycbcr-420-tiles.tif', pattern(70, 90, 6), 2, 2, tile=32)
old_style_jpeg('old-jpeg.tif', pattern(48, 64, 7))

# 3. 24-bit samples: GDAL's UInt24 (NBITS=24) in both byte orders and tiled;
#    24-bit floats in both byte orders.
u24 = (np.arange(40 * 30, dtype=np.uint32).reshape(30, 40) * 9001) % (1 << 24)
src = GTIFF.Create('/vsimem/u24.tif', 40, 30, 1, gdal.GDT_UInt32)
src.GetRasterBand(1).WriteArray(u24)
for name, options in [('uint24-le.tif', []), ('uint24-be.tif', ['ENDIANNESS=BIG']),
                      ('uint24-tiles.tif', ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])]:
    gdal.Translate(str(OUT / name), src, creationOptions=['NBITS=24'] + options)
    dump_gdal(name)
src = None
y, x = np.mgrid[0:24, 0:20]
f24 = (np.sin(x / 3.0) * 1000 + y * 7.25 - 40).astype(np.float32)
f24[0, 0] = 0.0
f24[1, 1] = -1.5e-9
float24_file('float24-le.tif', f24, False)
float24_file('float24-be.tif', f24, True)
dump_gdal('float24-le.tif')
dump_gdal('float24-be.tif')

# 4. SampleFormat 4 (void): a GDAL file whose SampleFormat entry is then
#    rewritten (libtiff's tiffset refuses the value); GDAL reads it as
#    unsigned integers.
ds = GTIFF.Create(str(OUT / 'void16.tif'), 33, 21, 1, gdal.GDT_UInt16, ['COMPRESS=DEFLATE'])
ds.GetRasterBand(1).WriteArray((np.arange(33 * 21).reshape(21, 33) * 97 % 60000).astype(np.uint16))
ds = None
set_short_tag(OUT / 'void16.tif', 339, 4)
dump_gdal('void16.tif')

# 4b. A Predictor tag on uncompressed data, which libtiff and GDAL ignore
#     (libtiff will not write one; other writers do).
grey = (np.arange(30 * 20).reshape(20, 30) * 7 % 256).astype(np.uint8)
write_tiff(OUT / 'predictor-uncompressed.tif', 30, 20,
           [(258, 'H', [8]), (259, 'H', [1]), (262, 'H', [1]), (277, 'H', [1]), (278, 'I', [20]), (317, 'H', [2])],
           [grey.tobytes()])
dump_gdal('predictor-uncompressed.tif')

# 5. L*a*b*: the same colours as CIELab (a*, b* signed), ICCLab (offset by
#    128) and ITULab (scaled into its default ranges), 8-bit, and CIELab
#    16-bit. a* and b* are picked where ITULab's steps (2/3 and 40/51) meet
#    whole numbers, so all three 8-bit files hold the same colours; the
#    first two pixels are white and black (ITULab comes nearest to them).
h, w = 20, 24
y, x = np.mgrid[0:h, 0:w]
L = np.clip(5 + x * 4 + y, 0, 100).astype(np.float64)
A = (6 * x - 61).astype(np.float64)
B = (-35 + 40 * ((y // 3) % 3)).astype(np.float64)
L[0, 0], A[0, 0], B[0, 0] = 100, 0, 0
L[0, 1], A[0, 1], B[0, 1] = 0, 0, 0
l8 = np.rint(L * 255 / 100)
lab_file('cielab.tif', np.stack([l8, A.astype(np.int8).view(np.uint8), B.astype(np.int8).view(np.uint8)], -1), 8)
lab_file('icclab.tif', np.stack([l8, A + 128, B + 128], -1), 9)
lab_file('itulab.tif', np.stack([l8, np.rint((A + 85) * 255 / 170), np.rint((B + 75) * 255 / 200)], -1), 10)
lab_file('cielab16.tif', np.stack([np.rint(L * 65535 / 100), (A * 256).astype(np.int16).view(np.uint16),
                                   (B * 256).astype(np.int16).view(np.uint16)], -1), 8, bits=16)

# 6. The same RGB with no-data 0 band-separate and pixel-interleaved; band 1
#    is 0 in places where the others are not.
rgb = pattern(37, 45, 8).astype(np.uint8)
rgb[..., 0][(np.add.outer(np.arange(37), np.arange(45)) % 7) == 0] = 0
rgb[5:9, :, 0] = 0
for name, interleave in [('nodata-band.tif', 'BAND'), ('nodata-pixel.tif', 'PIXEL')]:
    ds = GTIFF.Create(str(OUT / name), 45, 37, 3, gdal.GDT_Byte, ['INTERLEAVE=' + interleave, 'BLOCKYSIZE=8'])
    for b in range(3):
        ds.GetRasterBand(b + 1).WriteArray(rgb[..., b])
        ds.GetRasterBand(b + 1).SetNoDataValue(0)
    ds = None
dump_gdal('nodata-band.tif')

# 7. Byte counts of 0 at real offsets, as newer GDAL COG writers leave them
#    for blocks they found empty: a COG with an internal mask and overviews
#    (GDAL 3.6 writes every block), whose byte counts of three blocks of the
#    image and of its mask are then set to 0 in place. GDAL reads those as
#    empty blocks. Next to it, GDAL's reading of its first overview, and the
#    sizes of the image and its overviews in X.levels.
grey = pattern(600, 800, 9)[..., 1]
src = gdal.GetDriverByName('MEM').Create('', 800, 600, 1, gdal.GDT_Byte)
src.GetRasterBand(1).WriteArray(grey)
src.CreateMaskBand(gdal.GMF_PER_DATASET)
mask = np.full((600, 800), 255, np.uint8)
mask[:40, :] = 0
src.GetRasterBand(1).GetMaskBand().WriteArray(mask)
gdal.GetDriverByName('COG').CreateCopy(str(OUT / 'cog-empty-blocks.tif'), src, options=['BLOCKSIZE=128'])
src = None
types = subfile_types(OUT / 'cog-empty-blocks.tif')
assert types[0] == 0 and types.count(4) == 1 and 5 in types, types
for ifd in (0, types.index(4)):
    for block in (1, 9, 30):
        set_array_value(OUT / 'cog-empty-blocks.tif', ifd, 325, block, 0)
dump_gdal('cog-empty-blocks.tif', written_blocks('cog-empty-blocks.tif'))
ds = gdal.Open(str(OUT / 'cog-empty-blocks.tif'))
band = ds.GetRasterBand(1)
dump_array('cog-empty-blocks-overview', band.GetOverview(0).ReadAsArray().astype(np.float64))
(OUT / 'cog-empty-blocks.levels').write_text(''.join(
    '%d %d\n' % (b.XSize, b.YSize) for b in [band] + [band.GetOverview(i) for i in range(band.GetOverviewCount())]))
ds = None

# 8. Byte-count arrays shorter than the offset array. libtiff reads an
#    array of up to four values whole and gives the chunks beyond it byte
#    count 0, which GDAL shows as empty blocks; it has nothing for those
#    beyond a longer array, and GDAL refuses them.
ds = GTIFF.Create(str(OUT / 'short-byte-counts.tif'), 40, 64, 1, gdal.GDT_Byte, ['BLOCKYSIZE=8'])
ds.GetRasterBand(1).WriteArray(pattern(64, 40, 10)[..., 0])
ds = None
set_count(OUT / 'short-byte-counts.tif', 279, 3)
dump_gdal('short-byte-counts.tif', written_blocks('short-byte-counts.tif'))
ds = GTIFF.Create(str(OUT / 'short-tile-byte-counts.tif'), 64, 64, 1, gdal.GDT_Byte,
                  ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])
ds.GetRasterBand(1).WriteArray(pattern(64, 64, 11)[..., 0])
ds = None
set_count(OUT / 'short-tile-byte-counts.tif', 325, 5)
refused('short-tile-byte-counts.tif')

# 9. A last tile stored short: Deflate tiles whose bottom-right one holds
#    only the image's rows (GDAL reads it), or only its rows and columns
#    (GDAL refuses it).
grey = pattern(40, 50, 12)[..., 2]
for name, cut_columns in [('short-last-tile.tif', False), ('short-last-tile-columns.tif', True)]:
    tiles = []
    for ty in range(0, 40, 16):
        for tx in range(0, 50, 16):
            part = grey[ty:ty + 16, tx:tx + 16]
            block = np.zeros((16, 16), np.uint8)
            block[:part.shape[0], :part.shape[1]] = part
            if ty + 16 >= 40 and tx + 16 >= 50:
                block = block[:part.shape[0], :part.shape[1] if cut_columns else 16]
            tiles.append(zlib.compress(block.tobytes()))
    write_tiff(OUT / name, 50, 40, [(258, 'H', [8]), (259, 'H', [8]), (262, 'H', [1]), (277, 'H', [1])], tiles,
               tiled=(16, 16))
dump_gdal('short-last-tile.tif')
refused('short-last-tile-columns.tif')

# 10. Complex samples, written by GDAL: each of CInt16, CInt32, CFloat32 and
#     CFloat64 in both byte orders, strips and tiles, some with a no-data
#     value. GDAL's no-data test looks at the real part only, so some pixels
#     have the no-data value as their real part, and one a magnitude equal
#     to it while its real part differs. Dumped as numpy's abs of GDAL's
#     reading, and, with no-data, GDAL's mask as the extra band.
y, x = np.mgrid[0:27, 0:35]
re = np.rint(np.sin(x / 4.0) * 900 + y * 11 - 150)
im = np.rint(np.cos(y / 3.0) * 700 - x * 9 + 60)
NODATA = 5
re[(x + 2 * y) % 11 == 0] = NODATA
re[3, 4], im[3, 4] = 3, 4  # magnitude 5, real part 3: a value
re[4, 4], im[4, 4] = NODATA, 0
complex_values = re + 1j * im
amplitude = lambda a: np.abs(a.astype(np.complex128))
for gdal_type, options, nodata in [
        (gdal.GDT_CInt16, [], False), (gdal.GDT_CInt16, ['ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=16',
                                                         'BLOCKYSIZE=16'], True),
        (gdal.GDT_CInt32, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16', 'COMPRESS=DEFLATE'], False),
        (gdal.GDT_CInt32, ['ENDIANNESS=BIG', 'BLOCKYSIZE=5'], True),
        (gdal.GDT_CFloat32, ['BLOCKYSIZE=4'], True),
        (gdal.GDT_CFloat32, ['ENDIANNESS=BIG', 'TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'], False),
        (gdal.GDT_CFloat64, ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'], True),
        (gdal.GDT_CFloat64, ['ENDIANNESS=BIG', 'COMPRESS=DEFLATE'], False)]:
    name = '%s-%s-%s%s.tif' % (gdal.GetDataTypeName(gdal_type).lower(), 'be' if options[:1] == ['ENDIANNESS=BIG']
                               else 'le', 'tiles' if 'TILED=YES' in options else 'strips',
                               '-nodata' if nodata else '')
    ds = GTIFF.Create(str(OUT / name), 35, 27, 1, gdal_type, options)
    values = complex_values * (1.0 if gdal_type == gdal.GDT_CInt16 else 1234.5)
    if gdal_type in (gdal.GDT_CInt16, gdal.GDT_CInt32):
        values = np.rint(values.real) + 1j * np.rint(values.imag)
    if nodata:
        values = np.where(re == NODATA, NODATA + 1j * values.imag, values)
        values[3, 4] = 3 + 4j
        ds.GetRasterBand(1).SetNoDataValue(NODATA)
    ds.GetRasterBand(1).WriteArray(values)
    ds = None
    ds = gdal.Open(str(OUT / name))  # held while its band is read
    accepted = ds.GetRasterBand(1).GetMaskBand().ReadAsArray() != 0 if nodata else None
    ds = None
    assert not nodata or (accepted[3, 4] and not accepted[4, 4])
    dump_gdal(name, accepted, amplitude)

# 11. Signed 24-bit integers: GDAL's UInt24 (NBITS=24) of the values' 24-bit
#     patterns in both byte orders and tiled, then marked signed
#     (SampleFormat 2). GDAL reads such samples without their sign; the
#     dump holds its reading sign-extended.
i24 = (np.arange(40 * 30, dtype=np.int64).reshape(30, 40) * 9001 % (1 << 24) - (1 << 23))
src = GTIFF.Create('/vsimem/i24.tif', 40, 30, 1, gdal.GDT_UInt32)
src.GetRasterBand(1).WriteArray((i24 & 0xFFFFFF).astype(np.uint32))
sign_extended = lambda a: np.where(a >= 1 << 23, a.astype(np.int64) - (1 << 24), a).astype(np.float64)
for name, options in [('int24-le.tif', []), ('int24-be.tif', ['ENDIANNESS=BIG']),
                      ('int24-tiles.tif', ['TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16'])]:
    gdal.Translate(str(OUT / name), src, creationOptions=['NBITS=24'] + options)
    set_short_tag(OUT / name, 339, 2)
    dump_gdal(name, transform=sign_extended)
    assert (np.fromfile(OUT / (Path(name).stem + '.gdal'), '<f8', offset=len(b'1 30 40\n')).reshape(30, 40)
            == i24).all(), name
src = None
