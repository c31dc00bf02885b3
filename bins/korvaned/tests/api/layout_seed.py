"""The portals korvaned.toml holds before the layout client runs, and the text that stores them:
16 whole-side portals between alpha's and tower's displays 1 to 16, and three on display 20's
sides with the spans 0-50, 50-100 and 0-51.
Usage: layout_seed.py prints the [layout] section."""


def end(seat, display, side, span=(0, 100)):
    return {"seat": seat, "display": display, "side": side, "span": list(span)}


FULL = [{"a": end("alpha", d, "left"), "b": end("tower", d, "right")} for d in range(1, 17)]
SPANS = [{"a": end("alpha", 20, "left", span), "b": end("tower", 20 + i, "right", span)}
         for i, span in enumerate([(0, 50), (50, 100), (0, 51)])]


def toml_end(e):
    return (f'{{ seat = "{e["seat"]}", display = {e["display"]}, side = "{e["side"]}", '
            f'span = [{e["span"][0]}, {e["span"][1]}] }}')


if __name__ == "__main__":
    print("[layout]\nportals = [" + ", ".join(
        f'{{ a = {toml_end(p["a"])}, b = {toml_end(p["b"])} }}' for p in FULL + SPANS) + "]")
