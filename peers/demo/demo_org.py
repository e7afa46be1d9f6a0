"""More of the demo company for the organisation tree: departments a few levels deep and the
people in them, added to the colleagues of demo_data.json (who keep their own departments).

They have no conversations; they are in the organisation synchronisation, the user cards and
the server search like every other colleague.
"""

# (user name, name, department path, gender)
_PEOPLE = [
    ("qian.yu", "钱宇", "/Zorvi/研发部/客户端/桌面组", "1"),
    ("shen.lu", "沈璐", "/Zorvi/研发部/客户端/桌面组", "2"),
    ("han.rui", "韩睿", "/Zorvi/研发部/客户端/移动组", "1"),
    ("yang.xue", "杨雪", "/Zorvi/研发部/客户端/移动组", "2"),
    ("feng.bo", "冯波", "/Zorvi/研发部/服务端/消息组", "1"),
    ("cao.ning", "曹宁", "/Zorvi/研发部/服务端/消息组", "2"),
    ("wei.dong", "魏东", "/Zorvi/研发部/服务端/存储组", "1"),
    ("jiang.hui", "蒋慧", "/Zorvi/研发部/测试", "2"),
    ("peng.fei", "彭飞", "/Zorvi/研发部/架构组", "1"),
    ("lu.xin", "卢欣", "/Zorvi/研发部/架构组", "2"),
    ("ding.ke", "丁可", "/Zorvi/产品部/用户研究", "2"),
    ("xie.ming", "谢明", "/Zorvi/产品部/用户研究", "1"),
    ("gao.shan", "高山", "/Zorvi/销售部/华东区", "1"),
    ("lin.jia", "林佳", "/Zorvi/销售部/华东区", "2"),
    ("pan.yi", "潘毅", "/Zorvi/销售部/华南区", "1"),
    ("du.juan", "杜娟", "/Zorvi/销售部/华南区", "2"),
    ("ye.qing", "叶青", "/Zorvi/市场部/品牌组", "2"),
    ("su.hang", "苏航", "/Zorvi/市场部/活动组", "1"),
    ("lv.wen", "吕雯", "/Zorvi/财务部/会计组", "2"),
    ("yuan.hao", "袁昊", "/Zorvi/财务部/税务组", "1"),
    ("jin.yue", "金悦", "/Zorvi/法务部", "2"),
    ("wang.lei", "王磊", "/Zorvi/法务部", "1"),
    ("fang.ling", "方玲", "/Zorvi/行政部", "2"),
    ("kong.jie", "孔杰", "/Zorvi/行政部", "1"),
    ("shi.yan", "石岩", "/Zorvi/运维部/网络组", "1"),
    ("bai.lu", "白露", "/Zorvi/运维部/网络组", "2"),
]


def more_colleagues():
    """The extra colleagues in the form of demo_data.json's "colleagues"."""
    return [{"username": u, "name": n, "dept": d, "gender": g} for u, n, d, g in _PEOPLE]


def user_names():
    """The extra colleagues' user names."""
    return {u for u, _, _, _ in _PEOPLE}
