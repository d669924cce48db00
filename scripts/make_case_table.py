#!/usr/bin/env python3
"""Prints the table of archive/extraction/name_case.cpp: every UTF-16 unit whose upper-case form
is one other unit, as runs of (first, last, stride, delta). Windows file systems compare names
unit by unit through such a table, so duplicates are found the same way on every build."""
import unicodedata

mapping = {}
for unit in range(0x10000):
    if 0xD800 <= unit <= 0xDFFF:
        continue
    upper = chr(unit).upper()
    if len(upper) == 1 and ord(upper) < 0x10000 and ord(upper) != unit:
        mapping[unit] = ord(upper)

units = sorted(mapping)
runs = []
i = 0
while i < len(units):
    first = units[i]
    delta = mapping[first] - first
    stride = 1
    for step in (1, 2):
        j = i
        while j + 1 < len(units) and units[j + 1] == units[j] + step and mapping[units[j + 1]] - units[j + 1] == delta:
            j += 1
        if j > i:
            stride = step
            break
    runs.append((first, units[j], stride, delta))
    i = j + 1

print(f"// Unicode {unicodedata.unidata_version}: {len(mapping)} units in {len(runs)} runs.")
for first, last, stride, delta in runs:
    print(f"    {{ 0x{first:04X}, 0x{last:04X}, {stride}, {delta} }},")
