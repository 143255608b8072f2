#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The seeds are committed; run this again only after changing the input layout
of a harness (see fuzz_link.h for how a read takes its bytes from the input).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WHOLE, SILENT, HANGUP = 0x00, 0x80, 0xFF


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def crc_le(data):
    return struct.pack('<H', crc16(data))


def record(group, ident, value, flag=1):
    return bytes([group, ident, flag, len(value)]) + value


def reply(piece, control=WHOLE):
    """One read that returns `piece` (cut according to `control`)."""
    return bytes([control]) + piece


def ack(opcode, length=0, status=0):
    return bytes([opcode, 0xA5, 1]) + struct.pack('<H', length) + b'\x00\x00' + bytes([status])


def config_payload():
    p = record(1, 0x04, struct.pack('<I', 4711))
    p += record(1, 0x01, struct.pack('<I', 210307))
    p += record(1, 0x02, bytes([21, 3, 7]))
    p += record(1, 0x03, bytes([2, 1, 1, 6]))
    p += record(1, 0x05, bytes.fromhex('80228127'))
    p += record(1, 0x07, bytes([20, 6, 15, 1, 0, 3]))
    p += record(1, 0x08, bytes([21, 11, 28, 1, 2, 10]))
    p += record(1, 0x0B, b'TM-FW   ')
    p += record(1, 0x0C, b'TM-BL   ')
    p += record(1, 0x09, bytes([0xB4]))
    p += record(1, 0x0A, bytes.fromhex('9065'))
    p += record(1, 0x13, bytes([1]))
    p += record(1, 0x14, struct.pack('<I', 15728640))
    p += record(1, 0x30, struct.pack('<H', 512))
    for ident in (0x16, 0x18, 0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C):
        p += record(1, ident, bytes([ident & 7]))
    p += record(0x0F, 0x01, bytes([0x1B]))
    p += record(0x0F, 0x02, bytes([2]))
    p += record(0x0F, 0x03, bytes([1]))
    p += record(0x0F, 0x04, bytes([2]))
    p += record(0x0F, 0x0B, bytes([0x55]))
    p += record(0x0F, 0x0A, b'\xff\xff\xff\xff')
    for ident, count in ((5, 16), (6, 8), (7, 0), (8, 32), (9, 32)):
        p += record(0x0F, ident, struct.pack('<I', count))
    for ident, value in ((1, 0xFF), (2, 3), (3, 0xFF), (4, 1), (0x0B, 0xAA)):
        p += record(0x8F, ident, bytes([value]))
    return p


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def config_seeds():
    full = config_payload()
    write('fuzz_config_payload', 'full', full)
    write('fuzz_config_payload', 'tail_3_bytes', full + bytes.fromhex('011301'))
    write('fuzz_config_payload', 'cut_record', full[:-3])
    write('fuzz_config_payload', 'flag_0_unknown_keys',
          record(1, 0x13, b'\x01', flag=0) + record(0x8F, 0x0A, b'\x00' * 4) + record(0x0F, 0x07, b'\x01\x00\x00\x00')
          + record(1, 0x04, b'\x00\x00\x00\x00'))
    write('fuzz_config_payload', 'short_values',
          record(1, 0x05, b'\x01') + record(1, 0x0B, b'abc') + record(0x0F, 0x05, b'\xff\xff') + record(1, 0x0A, b''))
    write('fuzz_config_payload', 'modes_and_counts',
          record(0x8F, 0x01, b'\xff') + record(0x0F, 0x01, b'\xff') + record(0x0F, 0x05, b'\xff\xff\xff\xff')
          + record(0x0F, 0x08, b'\xff\xff\xff\x7f') + record(1, 0x14, b'\xff\xff\xff\xff') + record(1, 0x30, b'\xff\xff'))


def exchange(selector, arg, stream):
    return bytes([selector, arg]) + stream


def config_exchange(payload, announced=None, stale=b''):
    announced = len(payload) if announced is None else announced
    s = bytes([len(stale)])
    if stale:
        s += reply(stale)
    s += reply(ack(0x65, 4)) + reply(ack(0x65, announced)) + reply(payload) + reply(crc_le(payload))
    return exchange(0, 0, s)


def write_exchange(selector, arg, first_status=0, second_status=0):
    return exchange(selector, arg, bytes([0]) + reply(ack(0x66, 4, first_status)) + reply(ack(0x66, 0, second_status)))


def block_exchange(length_arg, data, crc=None, closing=None, control=WHOLE):
    opening = ack(0x6A, len(data))
    crc = crc_le(data) if crc is None else crc
    closing = opening if closing is None else closing
    s = reply(opening) + reply(bytes(10)) + reply(data, control) + reply(crc) + reply(closing)
    return exchange(5, length_arg, s)


def exchange_seeds():
    payload = config_payload()
    small = bytes(range(16))
    write('fuzz_exchanges', 'config', config_exchange(payload, stale=b'\xaa\xbb'))
    write('fuzz_exchanges', 'config_length_lies', config_exchange(payload[:40], announced=0xFFFF))
    write('fuzz_exchanges', 'config_ack_5_bytes', exchange(0, 0, bytes([0]) + reply(ack(0x65, 4)) + reply(ack(0x65, 9)[:5])))
    write('fuzz_exchanges', 'write_records', write_exchange(1, 1))
    write('fuzz_exchanges', 'set_clock_rejected', write_exchange(2, 0, second_status=2))
    write('fuzz_exchanges', 'erase', exchange(3, 0xFF, reply(ack(0x6C)) + reply(ack(0x6C, 0, 0))))
    write('fuzz_exchanges', 'erase_short_ack', exchange(3, 0x01, reply(ack(0x6C)) + reply(ack(0x6C), 0x60)))
    count = record(0x0F, 0x05, struct.pack('<I', 16))
    write('fuzz_exchanges', 'block_count',
          exchange(4, 5, bytes([0]) + reply(ack(0x65, 2)) + reply(ack(0x65, 10)) + reply(count + crc_le(count))))
    write('fuzz_exchanges', 'block_small', block_exchange(0x0F, small))
    write('fuzz_exchanges', 'block_bad_crc', block_exchange(0x0F, small, crc=b'\x00\x00'))
    write('fuzz_exchanges', 'block_acks_differ', block_exchange(0x0F, small, closing=ack(0x6A, 16, 1)))
    write('fuzz_exchanges', 'block_short_payload', block_exchange(0x0F, small, control=0x60))
    write('fuzz_exchanges', 'block_light', block_exchange(0x80 | (2 << 5), bytes((i * 7) & 0xFF for i in range(1024))))
    write('fuzz_exchanges', 'hang_up', exchange(5, 0x0F, reply(ack(0x6A, 16)) + bytes([HANGUP])))
    write('fuzz_exchanges', 'sequence',
          config_exchange(payload[:60]) + write_exchange(1, 0) + block_exchange(0x0F, small)
          + exchange(3, 0x10, reply(ack(0x6C)) + reply(ack(0x6C, 0, 3))))


def download(sensor, start, stream, stop_after=0, id_sel=2):
    # The third byte is unused by the harness; it keeps the layout of older seeds.
    return bytes([sensor, start & 0xFF, 0, stop_after, id_sel]) + stream


def count_reply(count, ident=8):
    rec = record(0x0F, ident, struct.pack('<I', count))
    return bytes([0]) + reply(ack(0x65, 2)) + reply(ack(0x65, 10)) + reply(rec + crc_le(rec))


def block_reply(data, crc=None, closing=None, control=WHOLE):
    opening = ack(0x6A, len(data))
    crc = crc_le(data) if crc is None else crc
    closing = opening if closing is None else closing
    return reply(opening) + reply(bytes(10)) + reply(data, control) + reply(crc) + reply(closing)


def blocks(n, length, first=1):
    return [bytes(((b * 31 + i * 7) & 0xFF) for i in range(length)) for b in range(first, first + n)]


def download_seeds():
    # Light and temperature blocks are 1 KiB; the hang-up seed stops before
    # an accelerometer block's payload.
    b16 = blocks(4, 1024)
    good = b''.join(block_reply(b) for b in b16[:3])
    write('fuzz_download', 'light_3_blocks', download(4, 1, count_reply(3) + good))
    write('fuzz_download', 'crc_error_block_2',
          download(4, 1, count_reply(3) + block_reply(b16[0]) + block_reply(b16[1], crc=b'\x12\x34')))
    write('fuzz_download', 'acks_differ_then_good',
          download(5, 1, count_reply(2, 9) + block_reply(b16[0], closing=ack(0x6A, 0, 9)) + block_reply(b16[0])
                   + block_reply(b16[1])))
    write('fuzz_download', 'short_payload_three_times',
          download(4, 1, count_reply(2) + block_reply(b16[0]) + block_reply(b16[1], control=0x60) * 3))
    write('fuzz_download', 'hang_up', download(1, 1, count_reply(5, 5) + block_reply(b16[0]) + reply(ack(0x6A, 16384)) + bytes([HANGUP])))
    write('fuzz_download', 'from_block_2', download(4, 2, count_reply(3) + good[:len(good) * 2 // 3]))
    write('fuzz_download', 'start_beyond_count', download(4, 9, count_reply(3)))
    write('fuzz_download', 'no_blocks', download(2, 1, count_reply(0, 6)))
    write('fuzz_download', 'count_reply_short', download(4, 1, bytes([0]) + reply(ack(0x65)) + reply(ack(0x65)) + reply(b'\x0f\x08\x01', 0x50)))
    write('fuzz_download', 'stopped', download(4, 1, count_reply(3) + good, stop_after=6))
    write('fuzz_download', 'refused_no_id', download(4, 1, count_reply(1), id_sel=0))


if __name__ == '__main__':
    config_seeds()
    exchange_seeds()
    download_seeds()
