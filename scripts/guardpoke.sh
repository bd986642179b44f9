# Sourced by the scripts that drive the guard's windows from outside. Needs
# BUILD_DIR and Wine's environment (wine-env.sh); $0's name heads its errors.
#
# poke ARGS...: runs guardpoke, which knows the guard's controls and windows
# by name (ControlIds.h, GuardContract.h): controls as IDC_..., windows as
# FrmMain, FrmWarn, ... An unknown name (exit code 3) is said on stderr.
poke() {
  local status=0
  wine "$BUILD_DIR/tests/guardpoke.exe" "$@" 2>/dev/null || status=$?
  [ "$status" != 3 ] || echo "$(basename "$0" .sh): guardpoke knows no name in: $*" >&2
  return "$status"
}
# A caption read from stdin as an xdotool pattern that matches it alone.
pattern() { tr -d '\r' | sed 's/[][\.*^$+?(){}|]/\\&/g'; }
