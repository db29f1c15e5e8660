"""An independent native v3 client: Debian's python3-grpcio with message classes that protoc
generates at start from tests/proto/etcd.proto (into a temporary directory), over one gRPC
channel, one call at a time.

    txn_grpc.py PORT DOCUMENT BASE_PATH   every string leaf of DOCUMENT in txns of 128 puts, as
                                          the import writes them, the messages built first;
                                          prints the seconds from the first call to the last
                                          reply, on a channel connected before
    txn_grpc.py PORT --puts KEY N         N puts of KEY, one after another over the channel
                                          (after one untimed put that opens it); prints the
                                          median seconds of one put: the server's floor for a
                                          one-key write
"""
import importlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import grpc

TXN_OPS = 128
PROTO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "proto")


def messages():
    """The module protoc generates from etcd.proto, made in and loaded from a temporary
    directory that is removed again."""
    out = tempfile.mkdtemp(prefix="cfgctl-bench-proto-")
    try:
        subprocess.run(["protoc", "-I", PROTO, f"--python_out={out}",
                        os.path.join(PROTO, "etcd.proto")], check=True)
        sys.path.insert(0, out)
        return importlib.import_module("etcd_pb2")
    finally:
        shutil.rmtree(out, ignore_errors=True)


def method(channel, name, request, reply):
    return channel.unary_unary(f"/etcdserverpb.KV/{name}",
                               request_serializer=request.SerializeToString,
                               response_deserializer=reply.FromString)


def import_loop(pb, channel, items):
    txn = method(channel, "Txn", pb.TxnRequest, pb.TxnResponse)
    # Built before the clock starts: Python's message objects cost a tenth of the loop.
    requests = [pb.TxnRequest(success=[
        pb.RequestOp(request_put=pb.PutRequest(key=k.encode(), value=v.encode()))
        for k, v in items[first:first + TXN_OPS]]) for first in range(0, len(items), TXN_OPS)]
    start = time.perf_counter()
    for request in requests:
        if not txn(request).succeeded:
            sys.exit("txn not applied")
    return time.perf_counter() - start


def put_loop(pb, channel, key, count):
    put = method(channel, "Put", pb.PutRequest, pb.PutResponse)
    request = pb.PutRequest(key=key.encode(), value=b"v")
    put(request)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        put(request)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    port = int(sys.argv[1])
    pb = messages()
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        if sys.argv[2] == "--puts":
            seconds = put_loop(pb, channel, sys.argv[3], int(sys.argv[4]))
        else:
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            from import_items import from_arguments
            _, items = from_arguments()
            grpc.channel_ready_future(channel).result(timeout=10)
            seconds = import_loop(pb, channel, items)
    print(f"{seconds:.6f}")


main()
