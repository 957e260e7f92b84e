#!/usr/bin/env python3
"""Writes the small placeholder rule-data files shipped in resources/assets/mihomo.

They have the names and formats the core reads ("GeoIP.dat" and "GeoSite.dat"
as protobuf lists, "Country.mmdb" as a MaxMind DB), but hold only private,
loopback and documentation ranges and reserved example domains. A release
replaces them with the current files of the public rule-data project.
"""
import ipaddress
import pathlib
import struct
import sys


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_bytes(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def geoip():
    entries = {
        "PRIVATE": ["10.0.0.0/8", "127.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"],
        "ZZ": ["192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24", "2001:db8::/32"],
    }
    out = b""
    for code, cidrs in entries.items():
        body = field_bytes(1, code.encode())
        for text in cidrs:
            net = ipaddress.ip_network(text)
            cidr = field_bytes(1, net.network_address.packed) + field_varint(2, net.prefixlen)
            body += field_bytes(2, cidr)
        out += field_bytes(1, body)
    return out


def geosite():
    plain, domain, full = 0, 2, 3
    entries = {
        "PRIVATE": [(full, "localhost"), (domain, "local"), (domain, "localdomain")],
        "EXAMPLE": [(domain, "example.com"), (domain, "example.net"), (domain, "example.org"), (plain, "example")],
    }
    out = b""
    for code, domains in entries.items():
        body = field_bytes(1, code.encode())
        for kind, value in domains:
            entry = (field_varint(1, kind) if kind else b"") + field_bytes(2, value.encode())
            body += field_bytes(2, entry)
        out += field_bytes(1, body)
    return out


def mm_string(text):
    data = text.encode()
    assert len(data) < 29
    return bytes([2 << 5 | len(data)]) + data


def mm_uint(kind, value, width):
    data = value.to_bytes(width, "big")
    if kind == "u16":
        return bytes([5 << 5 | width]) + data
    if kind == "u32":
        return bytes([6 << 5 | width]) + data
    return bytes([width, 2]) + data  # uint64: extended type 9


def mm_map(pairs):
    out = bytes([7 << 5 | len(pairs)])
    for key, value in pairs:
        out += mm_string(key) + value
    return out


def mm_array(items):
    return bytes([len(items), 4]) + b"".join(items)  # array: extended type 11


def country_mmdb():
    record = mm_map([("country", mm_map([("iso_code", mm_string("ZZ")),
                                          ("names", mm_map([("en", mm_string("Documentation range"))]))]))])
    networks = ["192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"]
    nodes = [[None, None]]
    for text in networks:
        net = ipaddress.ip_network(text)
        bits = int(net.network_address)
        node = 0
        for depth in range(net.prefixlen):
            bit = bits >> (31 - depth) & 1
            if depth == net.prefixlen - 1:
                nodes[node][bit] = "data"
            else:
                if nodes[node][bit] is None:
                    nodes.append([None, None])
                    nodes[node][bit] = len(nodes) - 1
                node = nodes[node][bit]
    count = len(nodes)
    tree = b""
    for left, right in nodes:
        for value in (left, right):
            if value is None:
                value = count  # no data
            elif value == "data":
                value = count + 16  # first record of the data section
            tree += value.to_bytes(3, "big")
    metadata = mm_map([
        ("node_count", mm_uint("u32", count, 4)),
        ("record_size", mm_uint("u16", 24, 2)),
        ("ip_version", mm_uint("u16", 4, 2)),
        ("database_type", mm_string("Zarv-Placeholder-Country")),
        ("languages", mm_array([mm_string("en")])),
        ("binary_format_major_version", mm_uint("u16", 2, 2)),
        ("binary_format_minor_version", mm_uint("u16", 0, 2)),
        ("build_epoch", mm_uint("u64", 1767225600, 8)),
        ("description", mm_map([("en", mm_string("Placeholder country data"))])),
    ])
    return tree + bytes(16) + record + b"\xab\xcd\xefMaxMind.com" + metadata


def main():
    target = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "resources/assets/mihomo")
    target.mkdir(parents=True, exist_ok=True)
    (target / "GeoIP.dat").write_bytes(geoip())
    (target / "GeoSite.dat").write_bytes(geosite())
    (target / "Country.mmdb").write_bytes(country_mmdb())


if __name__ == "__main__":
    main()
