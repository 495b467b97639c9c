"""An independent reader and writer of ".cry" documents, written from the
format description for cross-checking the program (python3-cryptography and
python3-argon2, so run it with /usr/bin/python3)."""
import base64
import functools
import hashlib
import json
import os

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

ONE_PIECE_LIMIT = 3 * 1024 * 1024
CHUNK = 1024 * 1024
SCAN_LIMIT = 204800


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text.encode("ascii"), validate=True)


@functools.lru_cache(maxsize=None)
def derive(kdf, password, salt):
    pw = password.encode("utf-8")
    if kdf == "PBKDF2":
        return hashlib.pbkdf2_hmac("sha256", pw, salt, 1000000, 32)
    if kdf == "ARGON2id":
        return hash_secret_raw(pw, salt, time_cost=32, memory_cost=4096, parallelism=2, hash_len=32,
                               type=Type.ID, version=19)
    raise ValueError(kdf)


def aead(cipher, key):
    return {"AES-GCM_AAD_256": AESGCM, "CHACHA20-POLY1305": ChaCha20Poly1305}[cipher](key)


def chunk_nonce(base, index):
    return base[:8] + index.to_bytes(4, "big")


def render(obj):
    """The written form: sorted keys, two-space indentation, no final line break."""
    return json.dumps(obj, indent=2, sort_keys=True, ensure_ascii=False).encode("utf-8")


def header_end(data):
    """Length of the leading JSON object within the scan window, or None."""
    in_string = escape = seen_open = False
    depth = 0
    for i, c in enumerate(data[:SCAN_LIMIT]):
        if escape:
            escape = False
        elif c == 0x22:
            in_string = not in_string
        elif c == 0x5C:
            escape = True
        elif in_string:
            pass
        elif c == 0x7D:
            depth -= 1
            if depth == 0 and seen_open:
                return i + 1
        elif c == 0x7B:
            depth += 1
            seen_open = True
    return None


def encrypt(plain, password, cipher="AES-GCM_AAD_256", kdf="ARGON2id", file_name="plain.bin", salt=None):
    """A fixed salt lets tests that make many documents derive the key once."""
    salt = salt or os.urandom(16)
    key = derive(kdf, password, bytes(salt))
    pbkdf = {"algorithm": kdf, "rounds": 1000000} if kdf == "PBKDF2" else \
        {"algorithm": kdf, "rounds": 32, "memoryCost": 12, "parallelism": 2}
    doc = {"cipherAlgo": cipher, "encryptionMode": "PASSWORD", "fileName": file_name, "pbkdf": pbkdf,
           "salt": b64(salt), "version": "1.0"}
    nonce = os.urandom(12)
    box = aead(cipher, key)
    if len(plain) <= ONE_PIECE_LIMIT:
        sealed = box.encrypt(nonce, plain, None)
        doc.update(content=b64(sealed[:-16]), keyNonce=b64(nonce), keyTag=b64(sealed[-16:]), streamingMode=False)
        return render(doc)
    payload, tags = bytearray(), []
    for i in range(0, (len(plain) + CHUNK - 1) // CHUNK):
        sealed = box.encrypt(chunk_nonce(nonce, i), plain[i * CHUNK:(i + 1) * CHUNK], None)
        payload += sealed[:-16]
        tags.append(b64(sealed[-16:]))
    doc.update(content="", keyNonce=b64(nonce), keyTag="", streamingMode=True, chunkSize=CHUNK, chunkTags=tags)
    return render(doc) + bytes(payload)


def split(data):
    """(header object, raw header bytes, payload) of a document file."""
    end = header_end(data)
    if end is None:
        return json.loads(data.decode("utf-8")), data, b""
    return json.loads(data[:end].decode("utf-8")), data[:end], data[end:]


def decrypt(data, password):
    doc, _, payload = split(data)
    key = derive(doc["pbkdf"]["algorithm"], password, bytes(unb64(doc["salt"])))
    box = aead(doc["cipherAlgo"], key)
    nonce = unb64(doc["keyNonce"])
    if not doc.get("streamingMode"):
        return box.decrypt(nonce, unb64(doc["content"]) + unb64(doc["keyTag"]), None)
    size = doc["chunkSize"]
    tags = doc["chunkTags"]
    assert len(tags) == (len(payload) + size - 1) // size
    out = bytearray()
    for i, tag in enumerate(tags):
        out += box.decrypt(chunk_nonce(nonce, i), payload[i * size:(i + 1) * size] + unb64(tag), None)
    return bytes(out)
