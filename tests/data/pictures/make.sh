#!/usr/bin/env bash
# Makes the picture fixtures of tests/platform/PictureTest.cpp with
# ImageMagick's convert, libjpeg's djpeg and libtiff's tools (Debian 12:
# imagemagick, libjpeg-turbo-progs, libtiff-tools). Every "<name>.ppm" is
# the reference pixels of "<name>.<ext>", written by the peer tool from the
# same file: ImageMagick for bitmaps and TIFF, djpeg for JPEG.
set -euo pipefail
cd "$(dirname "$0")"

# A 37 x 11 picture with many colours; the odd width gives padded rows.
convert -size 37x11 gradient:'#ff2000'-'#0030ff' \
  \( -size 11x37 gradient:black-'#00ff00' -rotate 90 \) -compose plus -composite \
  -type TrueColor BMP3:rgb24.bmp
convert rgb24.bmp -colors 200 -type Palette -compress None BMP3:pal8.bmp
convert rgb24.bmp -colors 200 -type Palette -compress RLE BMP3:rle8.bmp
convert rgb24.bmp -colors 12 -compress None BMP3:pal4.bmp
convert rgb24.bmp -monochrome -compress None BMP3:bw1.bmp
convert rgb24.bmp -define bmp:subtype=RGB565 BMP:rgb16.bmp
convert rgb24.bmp -alpha set BMP:rgb32.bmp
for f in rgb24 pal8 rle8 pal4 bw1 rgb16 rgb32; do
  convert "$f.bmp" -depth 8 "$f.ppm"
done

# JPEG: 4:2:0 with an odd size (fancy upsampling at the edges), 4:2:2,
# progressive, gray and CMYK (refused).
convert -size 45x29 gradient:'#ff2000'-'#0030ff' \
  \( -size 29x45 gradient:black-'#00ff00' -rotate 90 \) -compose plus -composite \
  -fill white -draw 'circle 22,14 22,6' -type TrueColor src45.ppm
convert src45.ppm -quality 85 -sampling-factor 2x2 photo420.jpg
convert src45.ppm -quality 90 -sampling-factor 2x1 photo422.jpg
convert src45.ppm -quality 80 -interlace Plane progressive.jpg
convert src45.ppm -colorspace Gray -quality 85 gray.jpg
convert src45.ppm -colorspace CMYK -quality 85 cmyk.jpg
for f in photo420 photo422 progressive gray; do
  djpeg -rgb -ppm "$f.jpg" > "$f.ppm"
done
rm src45.ppm

# TIFF photographs: LZW RGB in strips, and tiled planar RGB.
convert rgb24.bmp -compress LZW -type TrueColor photo.tif
tiffcp -t -w 16 -l 16 -p separate photo.tif tiled.tif
convert photo.tif -depth 8 photo_tif.ppm

# PNG with alpha: transparent red, half-transparent blue, opaque green,
# over a second row of opaque grey.
convert -size 1x1 xc:'rgba(255,0,0,0)' xc:'rgba(0,0,255,0.5)' xc:'rgba(0,255,0,1)' +append \
  \( -size 3x1 xc:'rgb(100,100,100)' \) -append -define png:color-type=6 alpha.png
