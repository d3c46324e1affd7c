# Reference for the retry arithmetic, written from the description of the
# backoff and of the adaptive limiter alone. Prints generated cases with the
# values it computes; doubles travel as their 64-bit patterns in hex.
import math
import random
import struct
import sys
from fractions import Fraction

MAX_NS = 2**63 - 1


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def dur_ns(secs):
    # nearest nanosecond, halfway to even; None when there is no duration
    if not (secs >= 0) or secs >= 2.0**64:
        return None
    return min(round(Fraction(secs) * 10**9), MAX_NS)


def secs_f64(ns):
    return float(ns // 10**9) + float(ns % 10**9) / 1e9


def fmin(a, b):
    if a != a:
        return b
    if b != b:
        return a
    return b if b < a else a


def fmax(a, b):
    if a != a:
        return b
    if b != b:
        return a
    return b if b > a else a


def backoff(r, initial_ns, k, max_ns):
    if k >= 32:
        base = max_ns
    else:
        b = secs_f64(initial_ns) * float(2**k)
        conv = dur_ns(b)
        base = max_ns if conv is None else min(conv, max_ns)
    d = dur_ns(secs_f64(base) * r)
    return MAX_NS if d is None else d


COST = {0: 5.0, 1: 10.0, 2: 1.0}  # retry, throttled retry, initial request


class Limiter:
    def __init__(self, now):
        self.fill_rate = 0.0
        self.max_capacity = sys.float_info.max
        self.current_capacity = 0.0
        self.last_timestamp = None
        self.enabled = False
        self.measured_tx_rate = 0.5
        self.last_tx_rate_bucket = math.floor(now)
        self.request_count = 0
        self.last_max_rate = 0.0
        self.time_of_last_throttle = now

    def refill(self, now):
        if self.last_timestamp is not None:
            fill_amount = (now - self.last_timestamp) * self.fill_rate
            self.current_capacity = fmin(self.max_capacity, self.current_capacity + fill_amount)
        self.last_timestamp = now

    def acquire(self, now, kind):
        if not self.enabled:
            return None
        amount = COST[kind]
        self.refill(now)
        out = None
        if amount > self.current_capacity:
            sleep_time = (amount - self.current_capacity) / self.fill_rate
            d = dur_ns(sleep_time)
            out = MAX_NS if d is None else d
        self.current_capacity -= amount
        return out

    def record(self, now, throttled):
        bucket = math.floor(now * 2.0) / 2.0
        self.request_count += 1
        if bucket > self.last_tx_rate_bucket:
            current_rate = float(self.request_count) / (bucket - self.last_tx_rate_bucket)
            self.measured_tx_rate = current_rate * 0.8 + self.measured_tx_rate * 0.19999999999999996
            self.request_count = 0
            self.last_tx_rate_bucket = bucket
        if throttled:
            rate = fmin(self.measured_tx_rate, self.fill_rate) if self.enabled else self.measured_tx_rate
            self.last_max_rate = rate
            self.time_of_last_throttle = now
            self.enabled = True
            calculated = rate * 0.7
        else:
            window = math.pow(self.last_max_rate * 0.30000000000000004 / 0.4, 0.3333333333333333)
            dt = now - self.time_of_last_throttle - window
            calculated = dt * dt * dt * 0.4 + self.last_max_rate
        new_rate = fmin(calculated, 2.0 * self.measured_tx_rate)
        self.refill(now)
        self.fill_rate = fmax(new_rate, 0.5)
        self.max_capacity = fmax(new_rate, 1.0)
        self.current_capacity = fmin(self.current_capacity, self.max_capacity)

    def state(self):
        ts = "-" if self.last_timestamp is None else bits(self.last_timestamp)
        return " ".join([bits(self.fill_rate), bits(self.max_capacity), bits(self.current_capacity),
                         ts, "1" if self.enabled else "0", bits(self.measured_tx_rate),
                         bits(self.last_tx_rate_bucket), str(self.request_count),
                         bits(self.last_max_rate), bits(self.time_of_last_throttle)])


r = random.Random(23)
for _ in range(2000):
    rr = r.random() if r.random() < 0.9 else r.choice([0.0, 1.0])
    initial = r.choice([r.randint(0, 10**10), r.randint(1, 10**9), 10**9, 9 * 10**18])
    k = r.randint(0, 40)
    mx = r.choice([r.randint(0, 10**11), 20 * 10**9, MAX_NS])
    print("B", bits(rr), initial, k, mx, backoff(rr, initial, k, mx))

window = math.pow(0.5 * 0.30000000000000004 / 0.4, 0.3333333333333333)
dt = 1005.2 - 1000.2 - window
print("W", bits(window), bits(dt * dt * dt * 0.4 + 0.5))

for seq in range(200):
    now = 1.7e9 + r.random() * 1e6 if seq % 2 else float(r.randint(0, 10**6))
    lim = Limiter(now)
    print("S", seq, bits(now))
    for _ in range(r.randint(20, 120)):
        now += r.choice([0.0, r.random() * 0.3, r.random() * 3, r.expovariate(1.0)])
        if r.random() < 0.55:
            thr = r.random() < 0.35
            lim.record(now, thr)
            print("R", seq, bits(now), 1 if thr else 0, lim.state())
        else:
            kind = r.randint(0, 2)
            d = lim.acquire(now, kind)
            print("A", seq, bits(now), kind, "-" if d is None else d, lim.state())
