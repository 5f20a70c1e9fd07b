#!/usr/bin/python3
"""A local FTP server for kivoftp's tests, demo and benchmarks (pyftpdlib).

Listens on 127.0.0.1 or --host (port 0 picks a free one), serves ROOT to one user with full write
permission, writes the port it listens on to --port-file once it accepts connections, and runs
until it is terminated. The password is read from the environment (KIVO_FTP_PASSWORD) so it
does not show in the process list.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="directory served to the user")
    parser.add_argument("--user", default="user")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="file that receives the listening port")
    parser.add_argument("--passive-ports", help="FIRST-LAST range for passive data connections")
    parser.add_argument("--masquerade", help="address named in passive replies")
    parser.add_argument("--anonymous", action="store_true", help="also admit anonymous, read-only")
    parser.add_argument("--tls-cert", help="PEM file with certificate and key: explicit TLS")
    parser.add_argument("--tls-required", action="store_true", help="refuse logins in the clear")
    parser.add_argument("--idle-timeout", type=int, default=0,
                        help="seconds of silence after which the server says 421 and closes")
    parser.add_argument("--verbose", action="store_true", help="log the sessions to stderr")
    return parser.parse_args()


def with_idle_timeout(base, seconds):
    """base with an idle time-out that fires: pyftpdlib's reset of its timer after a command
    leaves its loop waiting for the next event once the time is up, so each command starts a
    fresh timer instead."""

    class IdleHandler(base):
        timeout = seconds

        def found_terminator(self):
            idling = self._idler is not None and not self._idler.cancelled
            if idling:
                self._idler.cancel()
            super().found_terminator()
            stopped = self._idler is None or self._idler.cancelled
            if idling and stopped and self.data_channel is None and self.connected:
                self._idler = self.ioloop.call_later(self.timeout, self.handle_timeout,
                                                     _errback=self.handle_error)

    return IdleHandler


def make_handler(arguments):
    authorizer = DummyAuthorizer()
    password = os.environ.get("KIVO_FTP_PASSWORD", "secret")
    authorizer.add_user(arguments.user, password, arguments.root, perm="elradfmwMT")
    if arguments.anonymous:
        authorizer.add_anonymous(arguments.root)
    handler = FTPHandler
    if arguments.tls_cert:
        handler = TLS_FTPHandler
        handler.certfile = arguments.tls_cert
        handler.tls_control_required = arguments.tls_required
        handler.tls_data_required = arguments.tls_required
    handler.authorizer = authorizer
    handler.banner = "kivoftp test server ready."
    if arguments.idle_timeout > 0:
        handler = with_idle_timeout(handler, arguments.idle_timeout)
    if arguments.passive_ports:
        first, last = (int(p) for p in arguments.passive_ports.split("-"))
        handler.passive_ports = range(first, last + 1)
    if arguments.masquerade:
        handler.masquerade_address = arguments.masquerade
    return handler


def main():
    arguments = parse_arguments()
    logging.basicConfig(level=logging.INFO if arguments.verbose else logging.ERROR,
                        stream=sys.stderr)
    server = FTPServer((arguments.host, arguments.port), make_handler(arguments))
    server.max_cons = 256
    port = server.socket.getsockname()[1]
    if arguments.port_file:
        temporary = arguments.port_file + ".tmp"
        with open(temporary, "w") as port_file:
            port_file.write(f"{port}\n")
        os.replace(temporary, arguments.port_file)
    else:
        print(port, flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
