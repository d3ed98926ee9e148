# Sourced by the Windows scripts: finds the wine64 loader (in wine's own
# library directory, not on the PATH) as $wine, and sets up a private, quiet
# prefix under build/windows whose first start has already happened.
wine=$(dpkg -L wine64 | awk '/\/wine64$/ && !found { print; found = 1 }')
[ -x "$wine" ] || { echo "no wine64 loader: install the wine64 package" >&2; exit 1; }
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/windows/wineprefix}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first start makes the prefix and talks about it; keep that out of sight.
  mkdir -p "$WINEPREFIX"
  "$wine" cmd.exe /c exit >"$WINEPREFIX.log" 2>&1 || true
fi
