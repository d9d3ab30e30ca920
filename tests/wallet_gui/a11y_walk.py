#!/usr/bin/python3
"""The wallet read as a screen reader reads it.

Usage: a11y_walk.py <a11y_subject program>

Starts a virtual display (Xvfb) and, under it, a session bus of its own
(dbus-run-session), which starts the accessibility bus and its registry when
first asked. On them it runs the subject, the real window and dialogs with
Qt's AT-SPI bridge on, and takes it through every screen and dialog. On each
it reads the accessibility tree with pyatspi, as Orca does, and checks:
  - every control that can take the keyboard focus and is shown has a name;
  - the focus starts on the listed first control, and Tab, pressed through
    the display like a real key, visits the listed controls in reading
    order and comes back to the first;
  - Esc closes a dialog (and the menu).
Exits 0 when all holds, 1 with what did not otherwise.
"""

import os
import select
import subprocess
import sys
import tempfile
import time

SUBJECT_NAME = "wallet_gui_a11y_subject"

# Each step: the subject's command, the window's title, the control that has
# the focus once it is shown, and the controls Tab visits from there, by
# accessible name, in reading order starting at that one. A control that the
# window adds later (a row of the send form, a new button) must be named and
# listed here, where a screen reader's user meets it.
RECEIVE = ["Dirección para recibir", "Copiar", "Nueva dirección", "Etiquetar dirección"]
TOP_BAR = ["Actualizar", "Bloquear", "Menú"]
SEND = ["Dirección destino", "Importe (BTC)", "Enviar todo el saldo", "Concepto (opcional)", "Comisión (sat/vB)",
        "Revisar, firmar y enviar"]
HISTORY = ["Movimientos", "Etiquetar movimiento"]
COINS = ["Monedas", "Congelar", "Etiquetar moneda"]
OK_CANCEL = ["Aceptar", "Cancelar"]

STEPS = [
    ("setup", "Torvale Wallet",
     ["Frase semilla (nueva o para restaurar)", "Passphrase BIP39 opcional",
      "Contraseña para cifrar en este equipo (8+)", "Repetir contraseña", "Guardar wallet",
      "Generar nueva frase de 12 palabras"]),
    ("generate", "Apunta tu frase", ["Aceptar"]),
    ("quiz", "Comprueba tu copia", ["Palabra n.º 3", "Palabra n.º 7", "Palabra n.º 11"] + OK_CANCEL),
    ("unlock", "Torvale Wallet", ["Contraseña", "Abrir"]),
    ("wallet", "Torvale Wallet", RECEIVE + TOP_BAR + ["Recibir"]),
    ("tab 1", "Torvale Wallet", SEND + TOP_BAR + ["Enviar"]),
    ("tab 2", "Torvale Wallet", HISTORY + TOP_BAR + ["Movimientos"]),
    ("tab 3", "Torvale Wallet", COINS + TOP_BAR + ["Monedas"]),
    # Its entries are read by name; Qt reports no focus state on a menu's
    # entries, so the walk cannot follow Tab through them.
    ("menu", None, None),
    ("error", "Error", ["Aceptar"]),
    # "No" first: Enter says no to a payment.
    ("question", "Confirmar envío", ["No", "Sí"]),
    ("password", "Mostrar frase semilla", ["Contraseña"] + OK_CANCEL),
    ("change", "Cambiar contraseña",
     ["Contraseña actual", "Nueva contraseña (8+)", "Repetir nueva contraseña"] + OK_CANCEL),
    ("phrase", "Frase semilla", ["Cerrar"]),
    ("label", "Etiqueta de la moneda", ["Etiqueta (hasta 255 caracteres; vacía para quitarla)"] + OK_CANCEL),
    ("number", "Acelerar pago", ["Ahora paga 1.00 sat/vB. Nueva comisión (sat/vB)"] + OK_CANCEL),
    ("save", "Exportar movimientos (CSV)", None),
    ("open", "Importar etiquetas (BIP-329)", None),
]

TAB = 0xFF09
ESCAPE = 0xFF1B
DOWN = 0xFF54


def outer(subject):
    """Display and bus of our own, then this script again inside them."""
    with tempfile.TemporaryDirectory(prefix="torvale-a11y-") as home:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            ready, _, _ = select.select([read_end], [], [], 30)
            if not ready:
                print("Xvfb did not start", file=sys.stderr)
                return 1
            display = os.read(read_end, 64).decode().strip()
            runtime = os.path.join(home, "xdg")
            os.mkdir(runtime, 0o700)
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": home,
                "XDG_RUNTIME_DIR": runtime,
                "DISPLAY": ":" + display,
                "QT_QPA_PLATFORM": "xcb",
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            }
            for keep in ("A11Y_DUMP", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
                if keep in os.environ:
                    env[keep] = os.environ[keep]
            return subprocess.run(["dbus-run-session", "--", sys.executable, __file__, "--inner", subject],
                                  env=env, timeout=240, check=False).returncode
        finally:
            os.close(read_end)
            xvfb.terminate()
            xvfb.wait()


class Subject:
    """The subject program, spoken to one line at a time."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.expect("started")

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def expect(self, word, timeout=30):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline().strip() if ready else ""
        if not line.startswith(word):
            raise Failure(f"the subject said {line!r}, not {word!r}")
        return line[len(word):].strip()

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Failure(Exception):
    pass


def inner(program):
    import pyatspi
    from gi.repository import Atspi

    LISTS = (pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST)

    def children(acc):
        for i in range(acc.childCount):
            c = acc.getChildAtIndex(i)
            if c is not None:
                yield c

    def state(acc):
        try:
            return acc.getState()
        except Exception:  # gone while being read
            return None

    def shown(acc):
        s = state(acc)
        return s is not None and s.contains(pyatspi.STATE_SHOWING)

    # Qt leaves popup menus out of the application's children: a reader
    # meets a menu through the focus events of its entries, and so does the
    # walk.
    from gi.repository import GLib
    focus_sources = []

    def on_focus(event):
        if event.detail1:
            focus_sources.append(event.source)

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")

    def pump():
        while GLib.MainContext.default().iteration(False):
            pass

    def popup_menu():
        pump()
        for src in reversed(focus_sources):
            try:
                acc = src
                while acc is not None and acc.getRole() not in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU):
                    acc = acc.parent
                if acc is not None and shown(acc):
                    return acc
            except Exception:  # gone since it had the focus
                continue
        return None

    def find_app():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            # Read afresh each time: a cache fed by events would keep what the
            # window no longer shows.
            desktop.set_cache_mask(Atspi.Cache.NONE)
            for app in children(desktop):
                if app.name == SUBJECT_NAME:
                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            time.sleep(0.05)
        raise Failure("the subject never showed on the accessibility bus")

    def active_window(app, title):
        """The dialog or main window titled title that has the keyboard, or,
        for title None, the popup menu shown."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if title is None:
                menu = popup_menu()
                if menu is not None:
                    return menu
            for w in children(app):
                s = state(w)
                if s is None or not s.contains(pyatspi.STATE_SHOWING):
                    continue
                if title is None and w.getRole() in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU, pyatspi.ROLE_WINDOW):
                    return w
                if title is not None and s.contains(pyatspi.STATE_ACTIVE) and w.name == title:
                    return w
            time.sleep(0.05)
        raise Failure(f"no window {title!r}; windows: {[describe(w) for w in children(app)]}")

    def walk(acc, out):
        if not shown(acc):
            return out
        out.append(acc)
        for c in children(acc):
            walk(c, out)
        return out

    def describe(acc):
        return f"{acc.getRoleName()} {acc.name!r}"

    def has(acc, st):
        s = state(acc)
        return s is not None and s.contains(st)

    def label_of(acc):
        """The text of the label acc is labelled by, as it is drawn."""
        for r in acc.getRelationSet():
            if r.getRelationType() == pyatspi.RELATION_LABELLED_BY and r.getNTargets():
                return r.getTarget(0).name.replace("&", "").rstrip(":").strip()
        return ""

    def spoken(acc):
        """What a reader announces for the control with the focus: its name,
        a combo box by its label (its name is its value on this platform),
        a list's row by the list it is in."""
        if acc is None:
            return None
        role = acc.getRole()
        if role == pyatspi.ROLE_COMBO_BOX:
            return label_of(acc) or acc.name
        if role == pyatspi.ROLE_TABLE_CELL:
            parent = list_of(acc)
            return parent.name if parent is not None else acc.name
        # A field named by a dialog's own label keeps the label's colon.
        return acc.name.rstrip(":")

    def list_of(acc):
        """The list a row's cell is in."""
        parent = acc.parent
        while parent is not None and parent.getRole() not in LISTS:
            parent = parent.parent
        return parent

    def focused(window):
        """The innermost control that has the keyboard focus. Qt marks a tab
        bar's current tab and a list's current cell focused whatever has the
        focus: they count only while their bar or list has it."""
        found = None
        for acc in walk(window, []):
            if not (has(acc, pyatspi.STATE_FOCUSED) and has(acc, pyatspi.STATE_FOCUSABLE)):
                continue
            role = acc.getRole()
            if role == pyatspi.ROLE_PAGE_TAB:
                holder = acc.parent
            elif role == pyatspi.ROLE_TABLE_CELL:
                holder = list_of(acc)
            else:
                holder = acc
            if holder is None or not has(holder, pyatspi.STATE_FOCUSED):
                continue
            found = acc
        return found

    def wait_focus_change(window, before):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            now = focused(window)
            if now is not None and (before is None or not same(now, before)):
                return now
            time.sleep(0.02)
        return focused(window)

    def same(a, b):
        return (a.name, a.getRoleName(), a.getIndexInParent(), a.parent.name if a.parent else None) == (
            b.name, b.getRoleName(), b.getIndexInParent(), b.parent.name if b.parent else None)

    def press(keysym):
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.PRESSRELEASE | Atspi.KeySynthType.SYM)

    def unnamed(window):
        """Controls that take the focus and that a reader could not name:
        neither a name nor a label. A list's empty cell is read by its
        column and row (Qt's own file dialog has such cells)."""
        return [describe(acc) for acc in walk(window, [])
                if has(acc, pyatspi.STATE_FOCUSABLE) and not acc.name.strip() and not label_of(acc)
                and acc.getRole() != pyatspi.ROLE_TABLE_CELL]

    def dump(acc, depth=0):
        s = state(acc)
        flags = "".join(f for f, st in (("F", pyatspi.STATE_FOCUSABLE), ("*", pyatspi.STATE_FOCUSED),
                                        ("A", pyatspi.STATE_ACTIVE), ("S", pyatspi.STATE_SHOWING))
                        if s is not None and s.contains(st))
        rel = [(r.getRelationType(), r.getTarget(0).name) for r in acc.getRelationSet() if r.getNTargets()]
        print("  " * depth + f"{describe(acc)} [{flags}] desc={acc.description!r} rel={rel}", file=sys.stderr)
        for c in children(acc):
            dump(c, depth + 1)

    faults = []
    subject = Subject(program)
    app = None
    try:
        for command, title, order in STEPS:
            what = f"{command}: "
            pump()
            focus_sources.clear()
            subject.send(command)
            shown_title = subject.expect("ready")
            app = app or find_app()
            if title is None:
                # A menu opens with no entry chosen: Down goes to the first.
                press(DOWN)
            window = active_window(app, title)
            if os.environ.get("A11Y_DUMP"):
                for w in children(app):
                    dump(w)
            for u in unnamed(window):
                faults.append(what + f"{u} can take the focus and has no name")
            if order:
                start = wait_focus_change(window, None)
                visited = [spoken(start)]
                for _ in order:
                    press(TAB)
                    now = wait_focus_change(window, start)
                    visited.append(spoken(now))
                    start = now
                if visited != order + order[:1]:
                    faults.append(what + f"Tab visits {visited}, not {order + order[:1]}")
            if command not in ("setup", "unlock", "wallet") and not command.startswith("tab"):
                press(ESCAPE)
                try:
                    subject.expect("closed", timeout=10)
                except Failure:
                    faults.append(what + "Esc did not close it")
                    break
            print(f"{command}: {title or shown_title}: checked", flush=True)
    except Failure as e:
        faults.append(str(e))
    finally:
        subject.close()
    for f in faults:
        print("FAULT " + f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(outer(os.path.abspath(sys.argv[1])))
