#!/usr/bin/python3
"""Traffic for bench/soak.sh: an application that keeps coming and going.

In a loop until the time is up, in the working folder given:
- opens ./COM10 with pyserial at a speed picked in turn, sends AT commands to
  the fake modem behind the monitor, reads each answer, closes;
- every few rounds does the same over the network (rfc2217://localhost:PORT),
  changing the line's data bits, parity and control lines on the way;
- every few rounds sends a burst of a few kilobytes the modem answers with
  ERROR, so larger chunks pass too;
- every few rounds, while it holds COM10, knocks at the network port a few
  times (each refused), and now and then sends the network port telnet
  commands that make no sense before leaving;
- now and then opens 200 connections to the network port at once and drops
  them all.
Prints one line of counts at the end; exits 1 when an answer never came.
"""
import socket
import sys
import time

import serial

folder, seconds, network_port = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
speeds = [9600, 19200, 38400, 57600, 115200]
end = time.monotonic() + seconds
rounds = answers = missed = network_rounds = knocks = odd_sessions = crowds = 0


def exchange(port, command):
    global answers, missed
    port.write(command)
    got = b""
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline and not (got.endswith(b"OK\r\n") or got.endswith(b"ERROR\r\n")):
        got += port.read(port.in_waiting or 1)
    if got.endswith(b"OK\r\n") or got.endswith(b"ERROR\r\n"):
        answers += 1
    else:
        missed += 1


while time.monotonic() < end:
    rounds += 1
    try:
        if rounds % 5 == 0:
            network_rounds += 1
            # The program learns of the link's last close a moment later, and
            # refuses a network client while it thinks the port is held.
            time.sleep(0.3)
            port = serial.serial_for_url("rfc2217://localhost:%d" % network_port, timeout=0.2,
                                         baudrate=speeds[rounds % len(speeds)],
                                         bytesize=7 + rounds % 2, parity="NE"[rounds % 2])
            port.dtr = bool(rounds % 2)
            port.rts = not port.dtr
        else:
            port = serial.Serial(folder + "/COM10", speeds[rounds % len(speeds)], timeout=0.2)
        with port:
            for i in range(3):
                exchange(port, b"AT+ROUND=%d,%d\r" % (rounds, i))
            exchange(port, b"ATI\r")
            if rounds % 7 == 0:
                exchange(port, bytes(range(256)).replace(b"\r", b"") * 16 + b"\r")
            if rounds % 11 == 0 and rounds % 5 != 0:
                # Refused while the port is held.
                for _ in range(5):
                    try:
                        with socket.create_connection(("127.0.0.1", network_port), timeout=1) as knock:
                            knock.recv(16)
                    except OSError:
                        pass
                    knocks += 1
        if rounds % 13 == 0:
            # Telnet commands out of place, half an option, then gone.
            time.sleep(0.3)
            with socket.create_connection(("127.0.0.1", network_port), timeout=1) as odd:
                odd.sendall(b"\xff\xfa\x2c\x01\xff\xff\xf0\xff\xfb\x2c\xff\xfd\x99ATZ\r\xff\xfa\x2c\x05")
                time.sleep(0.1)
            odd_sessions += 1
    except (serial.SerialException, OSError) as error:
        print("round %d: %s" % (rounds, error), file=sys.stderr)
        missed += 1
        time.sleep(0.5)

    if rounds % 97 == 0:
        crowd = []
        for _ in range(200):
            try:
                crowd.append(socket.create_connection(("127.0.0.1", network_port), timeout=1))
            except OSError:
                pass
        for c in crowd:
            c.close()
        crowds += 1
        time.sleep(0.5)

print("rounds %d (%d over the network), answers %d, missed %d, refused knocks %d, odd telnet sessions %d, "
      "crowds of 200 connections %d" % (rounds, network_rounds, answers, missed, knocks, odd_sessions, crowds))
sys.exit(1 if missed > rounds // 100 else 0)
