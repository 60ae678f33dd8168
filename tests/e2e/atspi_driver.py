"""Finds and operates the controls of a running program through AT-SPI, by role and accessible name only.

Runs with the system Python (/usr/bin/python3) and Debian's python3-pyatspi.
"""
import time

import pyatspi

# Roles of controls a user can press, tick, type in or choose.
ACTIONABLE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER, pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
}
# Roles that show something and must not act as a button.
PASSIVE = {pyatspi.ROLE_LABEL, pyatspi.ROLE_ICON, pyatspi.ROLE_IMAGE, pyatspi.ROLE_STATIC}
PRESS_ACTIONS = {"press", "click", "toggle", "activate", "jump"}


class NotFound(AssertionError):
    pass


def wait_for(what, fn, timeout=30.0, step=0.25, show=None):
    """Calls fn until it returns something true; raises NotFound with `what` (and what show() returns)
    after timeout seconds."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # an object can vanish while it is read: try again
            last_error = e
        if time.monotonic() > end:
            if show is not None:
                try:
                    what += "; now: %r" % (show(),)
                except Exception as e:
                    what += "; now: <%r>" % e
            raise NotFound("%s (waited %.0f s)%s" % (what, timeout, ": %r" % last_error if last_error else ""))
        time.sleep(step)


def children(acc):
    try:
        n = acc.childCount
    except Exception:
        return []
    out = []
    for i in range(n):
        try:
            c = acc.getChildAtIndex(i)
        except Exception:
            c = None
        if c is not None:
            out.append(c)
    return out


def walk(acc, depth=0, max_depth=60):
    yield acc
    if depth >= max_depth:
        return
    for c in children(acc):
        yield from walk(c, depth + 1, max_depth)


def showing(acc):
    try:
        st = acc.getState()
        return st.contains(pyatspi.STATE_SHOWING) and st.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def app_named(name, timeout=60.0):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            if app.name == name:
                return app
        return None
    return wait_for("application %r on the accessibility bus" % name, find, timeout)


def find(root, role=None, name=None, contains=None, timeout=30.0, visible=True, last=False):
    """The first descendant with the role whose name equals `name` (or contains `contains`); with last, the
    last one in tree order (an overlay dialog comes after the page under it)."""
    def match():
        found = None
        for acc in walk(root):
            try:
                if role is not None and acc.getRole() != role:
                    continue
                n = acc.name or ""
                if name is not None and n != name:
                    continue
                if contains is not None and contains not in n:
                    continue
                if visible and not showing(acc):
                    continue
                found = acc
                if not last:
                    return acc
            except Exception:
                continue
        return found
    what = "%s named %r" % (str(role) if role is not None else "control",
                            name if name is not None else "*%s*" % contains)
    return wait_for(what, match, timeout)


def find_all(root, role, contains=None):
    out = []
    for acc in walk(root):
        try:
            if acc.getRole() == role and (contains is None or contains in (acc.name or "")):
                out.append(acc)
        except Exception:
            continue
    return out


def action_names(acc):
    try:
        a = acc.queryAction()
    except Exception:
        return []
    return [a.getName(i) for i in range(a.nActions)]


def press(acc):
    """Runs the control's press (or toggle) action."""
    a = acc.queryAction()
    for i in range(a.nActions):
        if a.getName(i).lower() in PRESS_ACTIONS:
            a.doAction(i)
            return
    raise AssertionError("%r has no press action (actions: %s)" % (acc.name, action_names(acc)))


def set_text(acc, text):
    acc.queryEditableText().setTextContents(text)


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def focus(acc):
    acc.queryComponent().grabFocus()


def checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return "?"


def path_of(acc):
    parts = []
    try:
        while acc is not None and len(parts) < 12:
            parts.append("%s %r" % (role_name(acc), acc.name))
            acc = acc.parent
    except Exception:
        pass
    return " < ".join(parts)


def accessibility_problems(root, counted=None):
    """Actionable controls without a name, and pictures or labels that act as buttons, under root.
    counted (a list) receives the actionable controls looked at."""
    problems = []
    for acc in walk(root):
        try:
            if not showing(acc):
                continue
            role = acc.getRole()
            name = (acc.name or "").strip()
            if role in ACTIONABLE:
                if counted is not None:
                    counted.append(acc)
                if not name:
                    problems.append("no name: " + path_of(acc))
            if role in PASSIVE:
                acts = {n.lower() for n in action_names(acc)}
                if acts & PRESS_ACTIONS:
                    problems.append("picture or label acting as a button: " + path_of(acc))
        except Exception:
            continue
    return problems
