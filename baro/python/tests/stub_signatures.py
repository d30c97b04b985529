"""Checks that orvek/baro.pyi gives each function of the module and its class the
parameters, defaults and result types that the module's own signatures
(pybind11's first docstring line) name, and each exception class the bases
that the module's has; stubtest sees neither.

    python3 stub_signatures.py PATH/TO/baro.pyi
"""

import ast
import sys

import orvek.baro

# The stubs' spelling of the module's types.
TYPES = {"orvek.baro.GY65": "GY65"}


def module_signature(function):
    """(name, [(parameter, type, default)...], result) from the docstring."""
    line = function.__doc__.splitlines()[0]
    name, rest = line.split("(", 1)
    params, result = rest.rsplit(") -> ", 1)
    out = []
    for param in params.split(", "):
        param, _, default = param.partition(" = ")
        pname, _, ptype = param.partition(": ")
        out.append((pname, TYPES.get(ptype, ptype), default or None))
    return name, out, result


def stub_signature(node):
    args = node.args.args
    defaults = [None] * (len(args) - len(node.args.defaults)) + node.args.defaults
    out = []
    for arg, default in zip(args, defaults):
        ptype = ast.unparse(arg.annotation) if arg.annotation else "GY65"
        value = None if default is None else repr(ast.literal_eval(default))
        out.append((arg.arg, ptype, value))
    return node.name, out, ast.unparse(node.returns)


def main(stub_path):
    tree = ast.parse(open(stub_path).read())
    stub_class = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "GY65")
    stubs = {n.name: n for n in stub_class.body if isinstance(n, ast.FunctionDef)}
    failures = 0
    for name in ("__init__", "temperature", "pressure", "altitude", "sealevel_pressure", "close"):
        want = module_signature(getattr(orvek.baro.GY65, name))
        got = stub_signature(stubs[name])
        if got != want:
            print(f"{name}: the stub has {got}, the module {want}")
            failures += 1
    functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    for name in ("adapter_bus",):
        want = module_signature(getattr(orvek.baro, name))
        got = stub_signature(functions[name]) if name in functions else None
        if got != want:
            print(f"{name}: the stub has {got}, the module {want}")
            failures += 1
    for node in tree.body:
        cls = getattr(orvek.baro, node.name, None) if isinstance(node, ast.ClassDef) else None
        if isinstance(cls, type) and issubclass(cls, BaseException):
            want = [base.__name__ for base in cls.__bases__]
            got = [ast.unparse(base) for base in node.bases]
            if got != want:
                print(f"{node.name}: the stub's bases are {got}, the module's {want}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
