#!/usr/bin/env python3
"""Writes tests/data/values/value_dates.txt: random date-times from 0001-01-01 to
9999-12-31 with the day number (0001-01-01 = day 1) and the milliseconds of
the day, as Python's datetime computes them. Run from the repository root."""
import datetime
import random

rng = random.Random(20261212)
lo = datetime.date(1, 1, 1).toordinal()
hi = datetime.date(9999, 12, 31).toordinal()
rows = []
# The ends of the range and the platform's day zero, then random days.
fixed = [lo, hi, datetime.date(1899, 12, 30).toordinal(), datetime.date(1899, 12, 29).toordinal(),
         datetime.date(1900, 3, 1).toordinal(), datetime.date(2000, 2, 29).toordinal()]
days = fixed + [rng.randint(lo, hi) for _ in range(2000)]
for n in days:
    d = datetime.date.fromordinal(n)
    ms = rng.randrange(86400000)
    t = datetime.datetime.combine(d, datetime.time()) + datetime.timedelta(milliseconds=ms)
    day_number = (t.date() - datetime.date(1, 1, 1)).days + 1
    ms_of_day = (t - datetime.datetime.combine(t.date(), datetime.time())) // datetime.timedelta(milliseconds=1)
    rows.append(f"{t.year} {t.month} {t.day} {t.hour} {t.minute} {t.second} "
                f"{t.microsecond // 1000} {day_number} {ms_of_day}")
with open("tests/data/values/value_dates.txt", "w") as f:
    f.write("# year month day hour minute second msec day_number ms_of_day\n")
    f.write("\n".join(rows) + "\n")
