#!/usr/bin/env python3
"""Writes hex_literals.txt: random hexadecimal literals of the SQL dialect
with the values Python's int(text, 16) gives them.

One literal a line: the literal ("0x..." or "$..."), then either its value in
decimal, or, when the value does not fit in a signed 64-bit integer,
"refused" with the 1-based column of the first digit at which the value
read so far passes 2**63 - 1 (the literal standing alone at column 1).

Usage: gen_hex_literals.py > hex_literals.txt
"""
import random

MAX = 2**63 - 1
rng = random.Random(20240611)


def mixed_case(digits):
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in digits)


def literal_rows():
    digit_texts = [
        "0", "1", "f", "F", "7FFFFFFFFFFFFFFF", "8000000000000000", "FFFFFFFFFFFFFFFF",
        "0" * 40 + "1", "0" * 30 + "7fffffffffffffff", "0" * 12 + "8000000000000000",
        "10000000000000000", "123456789abcdef", "FEDCBA9876543210",
    ]
    for _ in range(300):
        length = rng.choice([1, 2, 3, 4, 8, 12, 15, 16, 16, 17, 20])
        digits = "".join(rng.choice("0123456789abcdef") for _ in range(length))
        if rng.random() < 0.2:
            digits = "0" * rng.randint(1, 10) + digits
        digit_texts.append(mixed_case(digits))
    for digits in digit_texts:
        prefix = rng.choice(["0x", "$"])
        yield prefix, digits


def main():
    print("# literal value-or-refusal; made by gen_hex_literals.py from int(text, 16)")
    for prefix, digits in literal_rows():
        text = prefix + digits
        value = int(digits, 16)
        if value <= MAX:
            print(f"{text} {value}")
            continue
        for k in range(1, len(digits) + 1):
            if int(digits[:k], 16) > MAX:
                print(f"{text} refused {len(prefix) + k}")
                break


if __name__ == "__main__":
    main()
