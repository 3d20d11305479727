"""The release dashboard: one self-contained HTML page (no scripts, the plot an
inline SVG drawn here), readable on a phone. Every text from a file or from the
records is escaped; the page's Content-Security-Policy allows nothing but its
own inline style."""
import html
import time

from records import day_before

CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'"
COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"]
MAX_LINES = len(COLOURS)  # versions beyond these are summed as "其他"
STYLE = """
body{font-family:sans-serif;margin:0 auto;padding:8px;max-width:960px;color:#222}
h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.4em}
.wrap{overflow-x:auto}table{border-collapse:collapse;width:100%}
th,td{border-bottom:1px solid #ddd;padding:4px 6px;text-align:left;font-size:.95em}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
svg{width:100%;height:auto;display:block}.legend span{display:inline-block;margin-right:12px}
.legend i{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:middle}
.muted{color:#777}
"""


def e(value):
    return html.escape(str(value), quote=True)


def rollout_text(state):
    if state is None:
        return "全部用户"
    percent, halted = state
    return f"已暂停（{percent}%）" if halted else f"分阶段：{percent}%"


def plot(days, series):
    """An SVG line plot: `series` is [(name, [count per day])]."""
    width, height, left, bottom, top, right = 640, 260, 44, 28, 10, 10
    peak = max([max(values) for _, values in series] + [1])
    step = (width - left - right) / max(1, len(days) - 1)

    def x(i):
        return left + i * step

    def y(v):
        return top + (height - top - bottom) * (1 - v / peak)

    parts = [f'<svg viewBox="0 0 {width} {height}" role="img" aria-label="每个版本每天的检查次数">']
    for frac in (0, 0.5, 1):
        value = round(peak * frac)
        parts.append(f'<line x1="{left}" x2="{width - right}" y1="{y(value):.1f}" y2="{y(value):.1f}" stroke="#ddd"/>'
                     f'<text x="{left - 4}" y="{y(value) + 4:.1f}" font-size="11" text-anchor="end">{value}</text>')
    for i, anchor in ((0, "start"), (len(days) // 2, "middle"), (len(days) - 1, "end")):
        parts.append(f'<text x="{x(i):.1f}" y="{height - 8}" font-size="12" text-anchor="{anchor}">{e(days[i][5:])}</text>')
    for (name, values), colour in zip(series, COLOURS):
        points = " ".join(f"{x(i):.1f},{y(v):.1f}" for i, v in enumerate(values))
        parts.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2" points="{points}">'
                     f'<title>{e(name)}</title></polyline>')
    parts.append("</svg>")
    legend = "".join(f'<span><i style="background:{c}"></i>{e(name)}（{sum(v)}）</span>'
                     for (name, v), c in zip(series, COLOURS))
    return "".join(parts) + f'<p class="legend">{legend}</p>'


def table(head, rows, numeric=()):
    cells = "".join(f'<th{" class=n" if i in numeric else ""}>{e(h)}</th>' for i, h in enumerate(head))
    body = "".join("<tr>" + "".join(f'<td{" class=n" if i in numeric else ""}>{e(v)}</td>' for i, v in enumerate(row))
                   + "</tr>" for row in rows)
    if not rows:
        body = f'<tr><td colspan="{len(head)}" class="muted">无</td></tr>'
    return f'<div class="wrap"><table><thead><tr>{cells}</tr></thead><tbody>{body}</tbody></table></div>'


def page(channels, summary, days=30):
    """The page: `channels` is [(name, version or None, rollout state or None)], `summary` the records' or None."""
    out = ['<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           f"<title>发布状态</title><style>{STYLE}</style></head><body>",
           f'<h1>发布状态</h1><p class="muted">{e(time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))}</p>',
           "<h2>各渠道的发布</h2>",
           table(["渠道", "版本", "推送范围"],
                 [(name, version or "未发布", rollout_text(state) if version else "") for name, version, state
                  in channels])]
    if summary is None:
        out.append('<p class="muted">未记录检查和报告。</p></body></html>')
        return "".join(out)
    day_list = [day_before(days - 1 - i) for i in range(days)]
    per_version = {}
    for day, version, n in summary["versions"]:
        per_version.setdefault(version, {})[day] = per_version.get(version, {}).get(day, 0) + int(n)
    ranked = sorted(per_version, key=lambda v: (-sum(per_version[v].values()), v))
    series = [(v, [per_version[v].get(d, 0) for d in day_list]) for v in ranked[:MAX_LINES - 1]]
    rest = ranked[MAX_LINES - 1:]
    if len(rest) == 1:
        series.append((rest[0], [per_version[rest[0]].get(d, 0) for d in day_list]))
    elif rest:
        series.append(("其他", [sum(per_version[v].get(d, 0) for v in rest) for d in day_list]))
    out.append(f"<h2>最近 {days} 天每个版本的检查次数</h2>")
    out.append(plot(day_list, series))
    out.append("<h2>每天提供的更新和报告的安装</h2>")
    rows = [(d, int(summary["checks"].get(d, 0)), int(summary["offers"].get(d, 0)), int(summary["installs"].get(d, 0)))
            for d in reversed(day_list) if d in summary["checks"] or d in summary["installs"]]
    out.append(table(["日期", "检查", "提供更新", "报告已安装"], rows, numeric=(1, 2, 3)))
    out.append("<h2>最近 7 天的失败（按步骤和错误）</h2>")
    out.append(table(["步骤", "退出码", "错误", "次数"],
                     [(step, int(code), detail, int(n)) for step, code, detail, n in summary["failures"]],
                     numeric=(1, 3)))
    out.append("</body></html>")
    return "".join(out)
