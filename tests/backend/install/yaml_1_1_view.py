"""Prints YAML files as a YAML 1.1 reader (PyYAML's safe loader) sees them.

The arguments come in pairs, KEY FILE. For each pair it prints two lines: the repr of the
document with the top-level key KEY left out (nothing is left out for an empty KEY), then the
repr of that key's value (None when it is missing). A file that does not load gives "error: "
and the reason on both lines. Reprs tell the types apart: 'off' and False, '1' and 1.
"""
import sys

import yaml


def main(args):
    for key, path in zip(args[0::2], args[1::2]):
        try:
            with open(path, encoding="utf-8") as stream:
                document = yaml.safe_load(stream)
        except (OSError, yaml.YAMLError) as error:
            reason = "error: " + " ".join(str(error).split())
            print(reason)
            print(reason)
            continue
        value = None
        if key and isinstance(document, dict):
            value = document.pop(key, None)
        print(repr(document))
        print(repr(value))


if __name__ == "__main__":
    main(sys.argv[1:])
