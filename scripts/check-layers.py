#!/usr/bin/env python3
"""Fails on any include under src/ that points up the layers.

From the bottom: base, platform, mihomo, the features' logic (models,
services, providers and the feature's providers file), shared (GUI), the
features' screens and widgets, app. A folder includes only its own layer or
lower ones; among the features' logic the includes between features must form
no cycle; nothing in zarv_base includes a Qt Widgets header.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
WIDGETS = re.compile(r"^(QtWidgets/|Q(Widget|Dialog|MainWindow|Application|Label|PushButton|Layout|"
                     r"[HV]BoxLayout|GridLayout|StackedWidget|SystemTrayIcon|Menu|LineEdit|"
                     r"ComboBox|CheckBox|ScrollArea|Frame|AbstractButton|ToolButton|TableView|TreeView|"
                     r"ListView|HeaderView|StyledItemDelegate|GraphicsEffect|GraphicsOpacityEffect|"
                     r"MessageBox|FileDialog|Splitter|TabWidget|TextEdit|PlainTextEdit|SpinBox|Slider|"
                     r"ProgressBar|RadioButton|ButtonGroup|SizePolicy|Style|StyleOption|ToolTip|"
                     r"WidgetAction|FormLayout|GroupBox|ScrollBar|Splitter)\b)")

# Files still waiting to be reshaped; this list only shrinks.
PENDING = set()

RANK = {"base": 0, "platform": 1, "mihomo": 2, "logic": 3, "shared": 4, "gui": 5, "app": 6}


def classify(path):
    """(layer, feature or None) of a path relative to src/."""
    parts = path.split("/")
    top = parts[0]
    if top == "features" and len(parts) >= 3:
        feature = parts[1]
        gui = len(parts) >= 4 and parts[2] in ("screens", "widgets")
        return ("gui" if gui else "logic"), feature
    if top in RANK:
        return top, None
    return "app", None  # main.cpp


def main():
    problems = []
    feature_edges = {}
    for directory, _, files in os.walk(ROOT):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(directory, name)
            path = os.path.relpath(full, ROOT).replace(os.sep, "/")
            layer, feature = classify(path)
            with open(full, encoding="utf-8", errors="replace") as handle:
                for number, line in enumerate(handle, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quote, target = match.groups()
                    where = f"{path}:{number}"
                    if quote == "<":
                        if RANK[layer] <= RANK["logic"] and WIDGETS.match(target):
                            problems.append(f"{where}: zarv_base includes the Qt Widgets header <{target}>")
                        continue
                    if not os.path.exists(os.path.join(ROOT, target)):
                        continue
                    target_layer, target_feature = classify(target)
                    if RANK[target_layer] > RANK[layer] and path not in PENDING:
                        problems.append(f"{where}: {layer} includes {target_layer}: \"{target}\"")
                    elif layer == target_layer == "gui" and feature != target_feature:
                        pass  # one page may embed another feature's widget
                    if target_feature and feature and target_feature != feature and target_layer == "logic":
                        feature_edges.setdefault(feature, set()).add(target_feature)
    # Cycles between features.
    state = {}

    def visit(node, stack):
        state[node] = 1
        for nxt in sorted(feature_edges.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt] if nxt in stack else [node, nxt]
                problems.append("features include each other in a circle: " + " -> ".join(cycle))
            elif not state.get(nxt):
                visit(nxt, stack + [nxt])
        state[node] = 2

    for node in sorted(feature_edges):
        if not state.get(node):
            visit(node, [node])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
