#!/usr/bin/env python3
"""Checks i18n/messages.json and writes the tables generated from it.

    generate.py check [messages.json]
    generate.py cpp OUT.cpp [messages.json]   the service's table (app/messages.hpp)
    generate.py ts OUT.ts [messages.json]     the interface's table (ui/src/i18n/catalog.ts)

A table is rewritten only when its text changes, so an unchanged catalogue
rebuilds nothing. Any fault in the data file stops the build with the key
that holds it.
"""

import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SOURCE = os.path.join(HERE, "messages.json")
LOCALES = ["zh-CN", "en-US"]
# Plural categories each language uses (ICU names); Chinese has one form.
PLURAL_FORMS = {"zh-CN": {"other"}, "en-US": {"one", "other"}}
ERROR_FIELDS = ["message", "suggestion"]
PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_]+)\}")
CODE = re.compile(r"^[A-Z][A-Z0-9_]*$")
KEY = re.compile(r"^[A-Za-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$")


class CatalogueError(Exception):
    pass


def refuse_duplicates(pairs):
    out = {}
    for key, value in pairs:
        if key in out:
            raise CatalogueError(f"duplicate key {key!r}")
        out[key] = value
    return out


def load(path):
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f, object_pairs_hook=refuse_duplicates)
        except json.JSONDecodeError as e:
            raise CatalogueError(f"{path}: {e}") from None


def forms_of(where, locale, value):
    """A text or a set of plural forms, as a dict of form → text."""
    if isinstance(value, str):
        forms = {"other": value}
    elif isinstance(value, dict):
        forms = value
        allowed = PLURAL_FORMS[locale]
        if "other" not in forms or not set(forms) <= allowed:
            raise CatalogueError(f"{where} {locale}: plural forms must be {sorted(allowed)} with 'other'")
    else:
        raise CatalogueError(f"{where} {locale}: a text or plural forms expected")
    for form, text in forms.items():
        if not isinstance(text, str) or not text.strip():
            raise CatalogueError(f"{where} {locale} {form}: empty text")
    return forms


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text)))


def check_error_placeholders(where, texts):
    """Each field of an error record has the same placeholders in every language."""
    for field in ERROR_FIELDS:
        expected = placeholders(texts["zh-CN"][field])
        for loc in LOCALES:
            if placeholders(texts[loc][field]) != expected:
                raise CatalogueError(f"{where} {loc} {field}: placeholders differ from zh-CN {expected}")


def check(doc):
    if not isinstance(doc, dict) or doc.get("locales") != LOCALES:
        raise CatalogueError(f"locales must be {LOCALES}")
    unknown = set(doc) - {"locales", "messages", "errors"}
    if unknown:
        raise CatalogueError(f"unknown top-level keys {sorted(unknown)}")

    messages = {}
    for key, entry in doc.get("messages", {}).items():
        if not KEY.match(key) or key.startswith("error."):
            raise CatalogueError(f"message key {key!r}: dotted words expected, 'error.' is reserved")
        if not isinstance(entry, dict) or sorted(entry) != sorted(LOCALES):
            raise CatalogueError(f"{key}: texts for exactly {LOCALES} expected")
        forms = {loc: forms_of(key, loc, entry[loc]) for loc in LOCALES}
        expected = placeholders(forms["zh-CN"]["other"])
        for loc in LOCALES:
            for form, text in forms[loc].items():
                if placeholders(text) != expected:
                    raise CatalogueError(f"{key} {loc} {form}: placeholders differ from zh-CN {expected}")
            if len(forms[loc]) > 1 and "count" not in expected:
                raise CatalogueError(f"{key} {loc}: plural forms need a {{count}} placeholder")
        messages[key] = forms

    errors = []
    for code, entry in doc.get("errors", {}).items():
        if not CODE.match(code):
            raise CatalogueError(f"error code {code!r}: upper case with underscores expected")
        if not isinstance(entry, dict) or not set(LOCALES) <= set(entry) <= set(LOCALES) | {"variants"}:
            raise CatalogueError(f"{code}: texts for {LOCALES} (and optional variants) expected")
        base = {}
        for loc in LOCALES:
            texts = entry[loc]
            if not isinstance(texts, dict) or sorted(texts) != sorted(ERROR_FIELDS):
                raise CatalogueError(f"{code} {loc}: exactly {ERROR_FIELDS} expected")
            for field in ERROR_FIELDS:
                if not isinstance(texts[field], str) or not texts[field].strip():
                    raise CatalogueError(f"{code} {loc} {field}: empty text")
            base[loc] = dict(texts)
        check_error_placeholders(code, base)
        errors.append((code, "", base))
        for name, variant in entry.get("variants", {}).items():
            if not re.match(r"^[a-z][A-Za-z0-9]*$", name) or not isinstance(variant, dict):
                raise CatalogueError(f"{code} variant {name!r}: a lower camel case name with texts expected")
            if sorted(variant) != sorted(LOCALES):
                raise CatalogueError(f"{code} variant {name}: texts for {LOCALES} expected")
            merged = {}
            for loc in LOCALES:
                over = variant[loc]
                if not isinstance(over, dict) or not over or not set(over) <= set(ERROR_FIELDS):
                    raise CatalogueError(f"{code} variant {name} {loc}: some of {ERROR_FIELDS} expected")
                merged[loc] = {**base[loc], **over}
            check_error_placeholders(f"{code} variant {name}", merged)
            errors.append((code, name, merged))
    return messages, errors


# --- C++ -------------------------------------------------------------------

def cpp_string(text):
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def render_cpp(messages, errors):
    lines = [
        "// Generated from i18n/messages.json by i18n/generate.py; do not edit.",
        '#include "app/messages.hpp"',
        "",
        "namespace tovalin::app::messages {",
        "namespace {",
        "",
        "constexpr ErrorTexts kErrors[] = {",
    ]
    for code, variant, texts in errors:
        zh, en = texts["zh-CN"], texts["en-US"]
        lines.append(
            f"    {{{cpp_string(code)}, {cpp_string(variant)},"
            f" {{{cpp_string(zh['message'])}, {cpp_string(zh['suggestion'])}}},"
            f" {{{cpp_string(en['message'])}, {cpp_string(en['suggestion'])}}}}},"
        )
    lines += ["};", "", "constexpr Message kMessages[] = {"]
    for key, forms in messages.items():
        zh, en = forms["zh-CN"], forms["en-US"]
        lines.append(
            f"    {{{cpp_string(key)},"
            f" {{{cpp_string(zh.get('one', ''))}, {cpp_string(zh['other'])}}},"
            f" {{{cpp_string(en.get('one', ''))}, {cpp_string(en['other'])}}}}},"
        )
    lines += [
        "};",
        "",
        "}  // namespace",
        "",
        "std::span<const ErrorTexts> error_table() { return kErrors; }",
        "std::span<const Message> message_table() { return kMessages; }",
        "",
        "}  // namespace tovalin::app::messages",
        "",
    ]
    return "\n".join(lines)


# --- TypeScript ------------------------------------------------------------

def ts_string(text):
    return json.dumps(text, ensure_ascii=False)


def render_ts(messages, errors):
    # Flat tables keyed like the interface looks texts up: plural entries hold
    # their "other" form there, and all their forms in `plurals`.
    tables = {loc: [] for loc in LOCALES}
    plurals = {loc: [] for loc in LOCALES}
    for key, forms in messages.items():
        for loc in LOCALES:
            tables[loc].append((key, forms[loc]["other"]))
            if len(forms[loc]) > 1:
                body = ", ".join(f"{f}: {ts_string(forms[loc][f])}" for f in sorted(forms[loc]))
                plurals[loc].append(f"    {ts_string(key)}: {{ {body} }},")
    # A variant's texts sit under error.CODE.VARIANT.field.
    for code, variant, texts in errors:
        prefix = f"error.{code}.{variant}." if variant else f"error.{code}."
        for loc in LOCALES:
            for field in ERROR_FIELDS:
                tables[loc].append((prefix + field, texts[loc][field]))

    names = {"zh-CN": "zhCN", "en-US": "enUS"}
    lines = ["// Generated from i18n/messages.json by i18n/generate.py; do not edit.", ""]
    for loc in LOCALES:
        lines.append(f"export const {names[loc]} = {{")
        lines += [f"  {ts_string(k)}: {ts_string(v)}," for k, v in tables[loc]]
        lines += ["} as const;", ""]
    lines.append("export const plurals = {")
    for loc in LOCALES:
        lines.append(f"  {ts_string(loc)}: {{")
        lines += plurals[loc]
        lines.append("  },")
    lines += ["} as const;", ""]
    return "\n".join(lines)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 2 or argv[1] not in ("check", "cpp", "ts"):
        sys.stderr.write(__doc__)
        return 2
    mode = argv[1]
    if mode == "check":
        out, rest = None, argv[2:]
    else:
        if len(argv) < 3:
            sys.stderr.write(__doc__)
            return 2
        out, rest = argv[2], argv[3:]
    source = rest[0] if rest else DEFAULT_SOURCE
    try:
        messages, errors = check(load(source))
    except CatalogueError as e:
        sys.stderr.write(f"i18n/generate.py: {e}\n")
        return 1
    if mode == "cpp":
        write_if_changed(out, render_cpp(messages, errors))
    elif mode == "ts":
        write_if_changed(out, render_ts(messages, errors))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
