#!/usr/bin/env python3
"""Writes tests/data/values/date_arithmetic.txt: DATEADD and DATEDIFF cases on random
date-times of years 1 to 9999, with the results Python's datetime and calendar
give. Run from the repository root.

A date-time is written as its day number (0001-01-01 = day 1, Python's
ordinal) and its milliseconds since midnight. Units: 0 year, 1 quarter,
2 month, 3 day, 4 week, 5 hour, 6 minute, 7 second, 8 millisecond.

  A day ms unit number -> day ms | NULL     (DATEADD)
  D day ms day ms unit -> count | NULL      (DATEDIFF from the first to the second)
"""
import calendar
import datetime
import random

INT32_MAX = 2**31 - 1
INT32_MIN = -2**31
LO = datetime.date(1, 1, 1).toordinal()
HI = datetime.date(9999, 12, 31).toordinal()
MIDNIGHT = datetime.time()
rng = random.Random(20261212)


def moment(day, ms):
    return datetime.datetime.combine(datetime.date.fromordinal(day), MIDNIGHT) + \
        datetime.timedelta(milliseconds=ms)


def parts(t):
    ms = (t - datetime.datetime.combine(t.date(), MIDNIGHT)) // datetime.timedelta(milliseconds=1)
    return t.toordinal(), ms


def add_months(t, months):
    total = t.year * 12 + (t.month - 1) + months
    year, month0 = divmod(total, 12)
    if not 1 <= year <= 9999:
        return None
    day = min(t.day, calendar.monthrange(year, month0 + 1)[1])
    return t.replace(year=year, month=month0 + 1, day=day)


def date_add(t, unit, n):
    if n == INT32_MIN:
        return None
    try:
        if unit == 0:
            year = t.year + n
            if not 1 <= year <= 9999:
                return None
            return t.replace(year=year, day=min(t.day, calendar.monthrange(year, t.month)[1]))
        if unit in (1, 2):
            months = 3 * n if unit == 1 else n
            if abs(months) > INT32_MAX:
                return None
            return add_months(t, months)
        if unit in (3, 4):
            days = 7 * n if unit == 4 else n
            if abs(days) > INT32_MAX:
                return None
            return t + datetime.timedelta(days=days)
        step = {5: datetime.timedelta(hours=1), 6: datetime.timedelta(minutes=1),
                7: datetime.timedelta(seconds=1), 8: datetime.timedelta(milliseconds=1)}[unit]
        return t + n * step
    except (OverflowError, ValueError):
        return None


def floor_to(t, unit):
    if unit == 5:
        return t.replace(minute=0, second=0, microsecond=0)
    if unit == 6:
        return t.replace(second=0, microsecond=0)
    if unit == 7:
        return t.replace(microsecond=0)
    return t


def date_diff(s, e, unit):
    sign = 1
    if s > e:
        s, e, sign = e, s, -1
    if unit == 0:
        count = e.year - s.year
    elif unit == 2:
        count = (e.year - s.year) * 12 + e.month - s.month
    elif unit == 1:
        count = (e.year * 4 + (e.month - 1) // 3) - (s.year * 4 + (s.month - 1) // 3)
    elif unit == 3:
        count = e.toordinal() - s.toordinal()
    elif unit == 4:
        # Sundays after the start day, up to and including the end day.
        to_sunday = (6 - s.weekday()) % 7 or 7
        first = s.toordinal() + to_sunday
        count = 0 if first > e.toordinal() else (e.toordinal() - first) // 7 + 1
    else:
        step = {5: datetime.timedelta(hours=1), 6: datetime.timedelta(minutes=1),
                7: datetime.timedelta(seconds=1), 8: datetime.timedelta(milliseconds=1)}[unit]
        count = (floor_to(e, unit) - floor_to(s, unit)) // step
    if count > INT32_MAX:
        return None
    return sign * count


def random_day():
    r = rng.random()
    if r < 0.15:  # a month end or a leap day
        year = rng.randint(1, 9999)
        month = rng.randint(1, 12)
        day = calendar.monthrange(year, month)[1] - rng.randint(0, 3)
        return datetime.date(year, month, day).toordinal()
    if r < 0.2:  # near the ends of the calendar
        return rng.choice([rng.randint(LO, LO + 400), rng.randint(HI - 400, HI)])
    return rng.randint(LO, HI)


def random_ms():
    r = rng.random()
    if r < 0.1:
        return rng.choice([0, 86399999, 86399000, 3600000 * rng.randint(0, 23)])
    return rng.randrange(86400000)


MAGNITUDES = {0: [30, 12000], 1: [40, 50000], 2: [400, 150000], 3: [4000, 4000000],
              4: [600, 600000], 5: [100000, 100000000], 6: [10**6, INT32_MAX],
              7: [10**7, INT32_MAX], 8: [10**9, INT32_MAX]}


def random_number(unit):
    small, large = MAGNITUDES[unit]
    r = rng.random()
    if r < 0.02:
        return rng.choice([INT32_MIN, INT32_MAX, INT32_MIN + 1, 0])
    n = rng.randint(0, large if r < 0.3 else small)
    return -n if rng.random() < 0.5 else n


def main():
    lines = []
    for _ in range(4000):
        unit = rng.randrange(9)
        day, ms = random_day(), random_ms()
        n = random_number(unit)
        r = date_add(moment(day, ms), unit, n)
        result = "NULL" if r is None else "%d %d" % parts(r)
        lines.append("A %d %d %d %d %s" % (day, ms, unit, n, result))
    for _ in range(4000):
        unit = rng.randrange(9)
        day1, ms1 = random_day(), random_ms()
        if rng.random() < 0.5:  # close pairs: the boundaries matter
            span = rng.choice([2, 40, 400, 4000])
            day2 = min(HI, max(LO, day1 + rng.randint(-span, span)))
        else:
            day2 = random_day()
        ms2 = ms1 if rng.random() < 0.1 else random_ms()
        r = date_diff(moment(day1, ms1), moment(day2, ms2), unit)
        lines.append("D %d %d %d %d %d %s" % (day1, ms1, day2, ms2, unit, "NULL" if r is None else r))
    with open("tests/data/values/date_arithmetic.txt", "w") as f:
        f.write("# Generated by tests/data/values/gen_date_arithmetic.py\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
