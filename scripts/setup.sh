#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing, and makes
# 32-bit x86 programs runnable (natively, or through qemu-i386 where the
# kernel has its 32-bit emulation switched off). Quick when all is there.
set -euo pipefail
SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
# The compiler cache scripts/test.sh builds with (rebuilds of a tree, and
# other clones on the same machine, take what was compiled once).
command -v ccache >/dev/null || need+=(ccache)
command -v python3 >/dev/null || need+=(python3)
command -v wine >/dev/null || need+=(wine)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
dpkg -s wine64 >/dev/null 2>&1 || need+=(wine64)
command -v Xvfb >/dev/null || need+=(xvfb xauth)
command -v xdotool >/dev/null || need+=(xdotool)
command -v xdpyinfo >/dev/null || need+=(x11-utils)
command -v import >/dev/null && import -version 2>/dev/null | grep -q ImageMagick || need+=(imagemagick)
# The fonts the test bed draws the guard's 宋体 and Arial with (scripts/prefix.sh).
[ -f /usr/share/fonts/truetype/arphic/uming.ttc ] || need+=(fonts-arphic-uming)
[ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || need+=(fonts-wqy-microhei)
# OCR of the windows' pictures: their Chinese must read.
command -v tesseract >/dev/null || need+=(tesseract-ocr)
[ -n "$(ls /usr/share/tesseract-ocr/*/tessdata/chi_sim.traineddata 2>/dev/null)" ] || need+=(tesseract-ocr-chi-sim)
command -v localedef >/dev/null && [ -f /usr/share/i18n/charmaps/GBK.gz ] || need+=(locales)
[ -d /usr/src/googletest ] || need+=(googletest)
command -v makensis >/dev/null || need+=(nsis)
command -v zip >/dev/null || need+=(zip)
# The pictures: rsvg-convert draws the SVG sources, icotool packs the icons
# and the cursor, Pillow the bitmaps.
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
command -v icotool >/dev/null || need+=(icoutils)
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
# Host-native checks of the code that needs no Windows: clang with libFuzzer
# and the sanitizers, and independent references (Zydis, pefile).
command -v clang >/dev/null || need+=(clang)
dpkg -s libfuzzer-14-dev >/dev/null 2>&1 || need+=(libfuzzer-14-dev libclang-rt-14-dev)
dpkg -s libzydis-dev >/dev/null 2>&1 || need+=(libzydis-dev)
dpkg -s python3-pefile >/dev/null 2>&1 || need+=(python3-pefile)

if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# Wine's loader is an i386 ELF. Some kernels are booted with ia32 emulation
# off; there qemu-i386 runs it, registered through binfmt_misc. qemu before
# 8.0 walks guest page flags one page at a time and takes minutes to boot a
# Wine prefix, so a newer one comes from Debian's backports.
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  qemu_major() { qemu-i386-static --version 2>/dev/null | sed -n 's/.*version \([0-9]*\)\..*/\1/p' | head -1; }
  if [ "$(qemu_major || echo 0)" -lt 8 ] 2>/dev/null || ! command -v qemu-i386-static >/dev/null; then
    codename="$(. /etc/os-release; echo "${VERSION_CODENAME:-}")"
    if [ "$codename" = bookworm ] && ! grep -rqs bookworm-backports /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | $SUDO tee /etc/apt/sources.list.d/backports.sources >/dev/null
      $SUDO apt-get update -q
    fi
    if [ "$codename" = bookworm ]; then
      $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -t bookworm-backports qemu-user-static
    else
      $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user-static
    fi
  fi
  bm=/proc/sys/fs/binfmt_misc
  [ -e $bm/register ] || $SUDO mount -t binfmt_misc binfmt_misc $bm
  # Registered with F, the interpreter is opened at registration: register afresh.
  [ -e $bm/qemu-i386 ] && echo -1 | $SUDO tee $bm/qemu-i386 >/dev/null
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | $SUDO tee $bm/register >/dev/null
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "setup: cannot run 32-bit x86 programs" >&2; exit 1; }
fi
