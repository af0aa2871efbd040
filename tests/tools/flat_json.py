# Reads one JSON document from the file argv[1] and prints every leaf as
# "path<TAB>value", the value in JSON text; lists and objects also get a
# "path.<length>" line.
import json, sys
doc = json.load(open(sys.argv[1], encoding='utf-8'))
def walk(prefix, value):
    if isinstance(value, dict):
        print(f"{prefix}<length>\t{len(value)}")
        for k, v in value.items():
            walk(f"{prefix}{k}.", v)
    elif isinstance(value, list):
        print(f"{prefix}<length>\t{len(value)}")
        for i, v in enumerate(value):
            walk(f"{prefix}{i}.", v)
    else:
        print(f"{prefix[:-1]}\t{json.dumps(value, ensure_ascii=False)}")
walk("", doc)
