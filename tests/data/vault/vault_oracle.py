#!/usr/bin/env python3
"""Outside answers for the vault's encodings and secrets (hashlib, hmac,
base64 and the cryptography package's AESGCM).

  b64 <file>                             each line hex bytes -> base64 without "="
  verify <password> <stored>             "ok" when the hash accepts the password, else "bad"
  hash <password> <salt hex>             the stored form for that salt
  entrykey <password> <stored>           the entry key as hex
  open <password> <stored hash> <value> <PW_KEY> <column>   the secret's text
  serve                                  answers requests, one a line: a JSON
                                         list of the arguments above; answers
                                         a JSON object, "out" what the command
                                         printed, or "error" why it failed

A test program keeps one serving process, which derives each password and
salt once.
"""
import base64
import functools
import hashlib
import hmac
import io
import json
import sys
import traceback

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64(data):
    return base64.b64encode(data).decode().rstrip("=")


def unb64(text):
    return base64.b64decode(text + "=" * (-len(text) % 4), validate=True)


@functools.lru_cache(maxsize=None)
def pbkdf2(password, salt, iterations):
    return hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 32)


def master(password, stored):
    _, kind, iterations, salt, verifier = stored.split("$")
    assert kind == "pbkdf2-sha256"
    m = pbkdf2(password.encode(), unb64(salt), int(iterations))
    ok = hmac.compare_digest(hmac.new(m, b"verify", hashlib.sha256).digest(), unb64(verifier))
    return ok, hmac.new(m, b"entries", hashlib.sha256).digest()


def main(args):
    if args[0] == "b64":
        with open(args[1]) as f:
            for line in f:
                print(b64(bytes.fromhex(line.strip())))
    elif args[0] == "verify":
        print("ok" if master(args[1], args[2])[0] else "bad")
    elif args[0] == "hash":
        salt = bytes.fromhex(args[2])
        m = pbkdf2(args[1].encode(), salt, 600000)
        print("$pbkdf2-sha256$600000$%s$%s" % (b64(salt), b64(hmac.new(m, b"verify", hashlib.sha256).digest())))
    elif args[0] == "entrykey":
        print(master(args[1], args[2])[1].hex())
    elif args[0] == "open":
        ok, key = master(args[1], args[2])
        assert ok and args[3].startswith("$1$")
        raw = unb64(args[3][3:])
        aad = args[4].strip().encode() + b"\0" + args[5].encode()
        sys.stdout.write(AESGCM(key).decrypt(raw[:12], raw[12:], aad).decode())
    return 0


def serve():
    for line in sys.stdin:
        out = io.StringIO()
        stdout, sys.stdout = sys.stdout, out
        try:
            main(json.loads(line))
            answer = {"out": out.getvalue()}
        except Exception:
            answer = {"error": traceback.format_exc()}
        finally:
            sys.stdout = stdout
        print(json.dumps(answer), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(serve() if sys.argv[1:] == ["serve"] else main(sys.argv[1:]))
