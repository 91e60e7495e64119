#!/usr/bin/env python3
"""A keyring prompter that never answers: it takes the name the keyring asks
to show its prompts (org.gnome.keyring.SystemPrompter) on the session bus and
leaves every call unanswered, as a prompt no one can see or answer would.
Prints "ready" once it holds the name; ends with SIGTERM or its bus."""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.keyring.SystemPrompter"
PATH = "/org/gnome/keyring/Prompter"
INTERFACE = """
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg type="o" name="callback" direction="in"/></method>
    <method name="PerformPrompt">
      <arg type="o" name="callback" direction="in"/>
      <arg type="s" name="type" direction="in"/>
      <arg type="a{sv}" name="properties" direction="in"/>
      <arg type="s" name="exchange" direction="in"/>
    </method>
    <method name="StopPrompting"><arg type="o" name="callback" direction="in"/></method>
  </interface>
</node>
"""

# Held so that no call is ever answered (nor failed by being dropped).
unanswered = []


def on_call(_connection, _sender, _path, _interface, method, _params, invocation):
    unanswered.append(invocation)
    print(f"unanswered {method}", flush=True)


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(PATH, node.interfaces[0], on_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print(f"could not own {NAME}", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
