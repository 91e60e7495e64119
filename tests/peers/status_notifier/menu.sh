# shellcheck shell=bash
# The tray host's side of a StatusNotifierItem's menu, for tests: picks an
# item of the menu the client exports (com.canonical.dbusmenu) by its label
# and clicks it, as a panel does. Sourced by the tests that quit from the tray.
#
#   tray_menu_click SERVICE LABEL    # 0 once the click is sent; else says why

tray_menu_click() {
  local service=$1 label=$2 layout id
  layout=$(gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 "[]") || { echo "no menu exported" >&2; return 1; }
  id=$(echo "$layout" | grep -o "([0-9]*, {[^}]*'label': <'$label'>" | grep -o '^([0-9]*' | tr -d '(')
  [ -n "$id" ] || { echo "no $label item in the menu: $layout" >&2; return 1; }
  gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
    -- "$id" clicked "<int32 0>" 0 >/dev/null || { echo "the menu event failed" >&2; return 1; }
}
